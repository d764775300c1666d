/*
 * Table tests of RepeatFilters built from text through phrase_key and words_of: the duplicate
 * rules, the 12 s and twelve-segment limits, echo detection and overlap trimming.
 */
#include "backend/engine/pipeline/repeat_filters.h"

#include <gtest/gtest.h>

#include <sstream>

namespace talvane::engine {
namespace {

// Splits on whitespace and gives each word timings 0.3 s apart; the shown filters never read these
// timings.
std::vector<WordToken> words_of(const std::string& text) {
  std::vector<WordToken> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    const double start = 0.3 * static_cast<double>(words.size());
    words.push_back({word, start, start + 0.25, true});
  }
  return words;
}

void send(RepeatFilters& filters, const std::string& text, double now) {
  auto words = words_of(text);
  filters.remember_source_segment(phrase_key(text), words, now);
}

bool duplicate(RepeatFilters& filters, const std::string& text, double now) {
  auto words = words_of(text);
  return filters.is_recent_source_duplicate(phrase_key(text), words, now);
}

TEST(RepeatFiltersTest, DuplicateRules) {
  struct Case {
    const char* sent;
    const char* chunk;
    bool duplicate;
  };
  const Case cases[] = {
      {"Мы пойдём в кино.", "мы пойдём в кино", true},                  // same phrase key
      {"we go to the park now", "the park", true},                      // short whole-word part
      {"we go to the park now", "the par", false},                      // not whole words
      {"we go to the park now", "go to the park", true},                // contiguous run
      {"we go to the park now", "go to park", false},                   // not contiguous
      {"we go to the park", "we go to the park and then home", false},  // longer, sent not short
      {"да", "да я думаю", true},                                       // contains a short reply
      {"okay then", "okay then we should go home", true},
      {"да", "когда я думаю", false},  // only inside a word
      {"", "anything", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sent) + " / " + c.chunk);
    RepeatFilters filters;
    // Each case starts from fresh filters and checks one second after sending, well inside the
    // window.
    send(filters, c.sent, 100);
    EXPECT_EQ(duplicate(filters, c.chunk, 101), c.duplicate);
  }
  RepeatFilters filters;
  // An empty key returns false before anything is pruned or compared.
  EXPECT_FALSE(filters.is_recent_source_duplicate("", {}, 0));
}

TEST(RepeatFiltersTest, DuplicateWindowIsTwelveSecondsOverTheLastTwelveSegments) {
  RepeatFilters filters;
  send(filters, "да", 100);
  // 112 is exactly 12 s after sending, so it is still inside the window; 112.01 is just past it.
  EXPECT_TRUE(duplicate(filters, "да я думаю", 112));
  EXPECT_FALSE(duplicate(filters, "да я думаю", 112.01));

  // Thirteen segments later the first one is no longer compared, though still remembered.
  send(filters, "first segment here", 200);
  // All twelve fillers come after the first segment, so it drops out of the newest twelve compared
  // while the 20-segment store still holds it.
  for (int i = 0; i < 12; ++i) send(filters, "filler number " + std::to_string(i), 200);
  EXPECT_FALSE(duplicate(filters, "first segment here", 201));
  EXPECT_TRUE(duplicate(filters, "filler number 1", 201));
}

TEST(RepeatFiltersTest, EchoOfRecentTranslations) {
  RepeatFilters filters;
  filters.remember_translation("Thank you very much, my friend.", 100);
  // An empty translation has an empty key and is not stored.
  filters.remember_translation("", 100);
  struct Case {
    const char* chunk;
    double at;
    bool echo;
  };
  // A chunk of at most three words matches as a whole-word part; a longer one must equal the whole
  // key of a translation.
  const Case cases[] = {
      {"Thank you very much, my friend.", 101, true},
      {"Thank you.", 101, true},  // short part of it
      {"very much my", 101, true},
      {"you very much my friend", 101, false},  // four words, not the whole
      {"thank you", 112.5, false},              // window passed
      {"hello", 101, false},
      {"", 101, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(filters.is_recent_tts_echo(phrase_key(c.chunk), c.at), c.echo);
  }
  // A chunk of seven words is never an echo, even word for word.
  filters.remember_translation("one two three four five six seven", 200);
  // Seven words is more than kEchoMaxWords, so the check returns false before comparing; six words
  // is at the limit and still matches.
  EXPECT_FALSE(filters.is_recent_tts_echo("one two three four five six seven", 200));
  filters.remember_translation("one two three four five six", 200);
  EXPECT_TRUE(filters.is_recent_tts_echo("one two three four five six", 200));
}

TEST(RepeatFiltersTest, TrimsALeadingRepeatOfTheLastWordsSent) {
  struct Case {
    const char* sent;
    const char* decision;
    const char* left;
  };
  // Only the end of the tail is compared with the start of the decision: the eight-word tail cuts
  // six words and leaves "nine", and "a b c d e f g h" would need a seven-word match.
  const Case cases[] = {
      {"we go to the park", "to the park and then home", "and then home"},
      {"we go to the park", "the park, — and then", "— and then"},  // a dash is not counted
      {"we go to the park", "park", ""},                            // all of it was sent
      {"we go to the park", "we go home", "we go home"},
      {"one two three four five six seven eight", "three four five six seven eight nine",
       "nine"},                                                 // six words at most
      {"a b c d e f g", "a b c d e f g h", "a b c d e f g h"},  // nor seven
      {"we go to the park", "go to z", "go to z"},  // only the very end of what was sent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sent) + " / " + c.decision);
    RepeatFilters filters;
    send(filters, c.sent, 100);
    EXPECT_EQ(words_to_text(filters.trim_recent_source_overlap(words_of(c.decision))), c.left);
  }
  RepeatFilters empty;
  // With nothing remembered the tail is empty, the loop does not run, and the words come back
  // unchanged.
  EXPECT_EQ(words_to_text(empty.trim_recent_source_overlap(words_of("a b"))), "a b");
}

}  // namespace
}  // namespace talvane::engine
