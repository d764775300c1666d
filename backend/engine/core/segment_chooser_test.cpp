/*
 * Table-driven tests of the segment chooser under the "lab" profile, plus a test of the readiness
 * report for provisional words. Each case builds words from text with words_of, starts from
 * lab_settings, optionally applies its own adjustment, and runs choose_segment on the given
 * measures. It then checks whether a cut was made, the rule that was named, the word count, and
 * that the cut is a prefix of the input. The cases are grouped by rule, with controls that differ
 * from a positive case by one value.
 */
#include "backend/engine/core/segment_chooser.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace talvane::engine {
namespace {

// Words from text split at spaces, 0.3 s apart; a trailing '~' marks a provisional word.
std::vector<WordToken> words_of(const std::string& text) {
  std::vector<WordToken> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    // A lone "~" is kept as a final word, because the marker is stripped only from words longer
    // than one character.
    bool provisional = word.size() > 1 && word.back() == '~';
    if (provisional) word.pop_back();
    // Word i spans 0.3·i to 0.3·i + 0.25, so the third word (i = 2) spans 0.6 to 0.85; the
    // measures passed to the chooser, not these times, drive every case.
    double start = 0.3 * static_cast<double>(words.size());
    words.push_back({word, start, start + 0.25, !provisional});
  }
  return words;
}

// The "lab" profile sets min words 1, soft words 10, max words 18, short max 4, short pause 0.3,
// silence flush 0.45, phrase pause 0.3, max wait 1.2 and stable 0; the cases' thresholds are read
// against these values.
Settings lab_settings() {
  Settings settings;
  apply_latency_profile(settings, "lab");
  return settings;
}

// One chooser scenario: input text, measures, and the expected rule and word count.
struct ChooserCase {
  const char* name;
  std::string text;
  SegmentMeasures measures;
  // A null reason expects no decision, and then count is not checked.
  const char* reason;  // nullptr: the chooser waits
  std::size_t count;
  // Runs after the lab profile is applied, so it can override any profile value.
  std::function<void(Settings&)> adjust = nullptr;
};

constexpr const char* kNone = nullptr;
// The first eleven words are safe and the twelfth is "the", so a cut that refuses an unsafe tail
// stops at 11 and a soft-target cut stops at 10.
const std::string kTwelveEndingThe = "one two three four five six seven eight nine ten eleven the";
const std::string kTwentyFive =
    "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25";
// "with the" sits at positions 17 and 18, so the 18-word limit cannot end there and the expected
// cut falls back to 16 words.
const std::string kTwentyFiveWithTheAt18 =
    "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 with the w19 w20 w21 w22 w23 w24 w25";

// Measures: {pause, pending wait, stable, silence}. The "lab" profile unless adjusted.
const ChooserCase kCases[] = {
    // Short replies wait for a brief transcript pause; a sentence end does not.
    {"short reply after pause", "да", {0.3, 0, 0, 0.3}, "short_utterance", 1},
    {"short reply without pause", "да", {0.2, 0, 0, 0.2}, kNone, 0},
    {"short phrase key ignores case and marks",
     "Thank you!",
     {0.3, 0, 0, 0.3},
     "short_utterance",
     2},
    {"short phrase without pause", "thank you", {0.1, 0, 0, 0.1}, kNone, 0},
    {"short sentence before pause", "Да.", {0, 0, 0, 0}, "sentence_end", 1},
    {"short utterance wins over sentence end", "Да.", {0.3, 0, 0, 0}, "short_utterance", 1},
    {"short words without phrase or boundary", "мы пойдём", {0.3, 0, 0, 0.3}, kNone, 0},
    {"unsafe short word", "и", {1.0, 0, 0, 0}, kNone, 0},
    {"unsafe word ending a sentence", "and.", {0.3, 0, 0, 0}, kNone, 0},
    {"short utterance never exceeds max words",
     "a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12 a13 a14 a15 a16 a17 a18 a19 end.",
     {0.3, 0, 0, 0},
     "short_utterance",
     18,
     [](Settings& s) { s.short_utterance_max_words = 30; }},

    // Sentence ends are cut at once, at the longest one.
    {"sentence end", "Я думаю, что мы пойдём в кино.", {0, 0, 0, 0}, "sentence_end", 7},
    {"longest sentence end",
     "Да. Я думаю, что мы пойдём в кино. А потом",
     {0, 0, 0, 0},
     "sentence_end",
     8},
    {"sentence end before provisional words",
     "Привет. как~ дела~",
     {0, 0, 0, 0},
     "sentence_end",
     1},
    {"sentence end above short max and below min words",
     "Мы пришли домой сегодня вечером.",
     {0, 0, 0, 0},
     kNone,
     0,
     [](Settings& s) { s.min_chunk_words = 7; }},
    {"sentence end within short max and below min words",
     "Мы пришли домой вечером.",
     {0, 0, 0, 0},
     "sentence_end",
     4,
     [](Settings& s) { s.min_chunk_words = 7; }},
    {"sentence end at min words",
     "Мы пришли сегодня домой поздно вечером.",
     {0, 0, 0, 0},
     "sentence_end",
     6,
     [](Settings& s) { s.min_chunk_words = 6; }},

    // Microphone silence flushes the final words unless they end on an unsafe tail.
    {"silence flush", "мы пойдём", {0.3, 0, 0, 0.45}, "silence_flush", 2},
    {"silence defaults to the transcript pause",
     "мы пойдём",
     {0.45, 0, 0, std::nullopt},
     "silence_flush",
     2},
    {"silence flush stops at a provisional word",
     "мы пойдём домой~",
     {0, 0, 0, 1.0},
     "silence_flush",
     2},
    {"silence flush refuses an unsafe word", "мы пойдём в", {1.0, 2.0, 0, 1.0}, kNone, 0},
    {"unsafe word and phrase", "он сказал потому что", {1.0, 0, 0, 1.0}, kNone, 0},
    {"unsafe phrase alone", "мы сделали это для того", {1.0, 0, 0, 1.0}, kNone, 0},
    {"safe control for the phrase", "мы сделали это для себя", {0, 0, 0, 1.0}, "silence_flush", 5},
    {"unsafe phrase across a dash", "сделали для — того", {0, 0, 0, 1.0}, kNone, 0},
    {"dash neither blocks nor triggers", "это было так —", {0, 0, 0, 1.0}, "silence_flush", 4},
    {"dash does not hide an unsafe word", "он пришёл в —", {0, 0, 0, 1.0}, kNone, 0},
    {"only empty keys", "— … -", {1.0, 0, 0, 1.0}, kNone, 0},
    {"silence flush limited to max words", kTwentyFive, {0, 0, 0, 1.0}, "silence_flush", 18},

    // Boundaries at or past the soft target after a short pause; below it after a phrase pause.
    {"soft boundary after pause",
     "one two three four five six seven eight nine ten, eleven",
     {0.3, 0, 0, 0},
     "soft_boundary",
     10},
    {"soft boundary needs only the short pause",
     "one two three four five six seven eight nine ten, eleven",
     {0.3, 0, 0, 0},
     "soft_boundary",
     10,
     [](Settings& s) { s.phrase_pause_sec = 0.95; }},
    {"soft target without pause",
     "one two three four five six seven eight nine ten, eleven",
     {0.29, 0, 0, 0},
     "soft_target",
     10},
    {"soft boundary waits for the short pause",
     "one two three four five six seven eight nine ten, eleven",
     {0.3, 0, 0, 0},
     kNone,
     0,
     [](Settings& s) {
       // With both pause limits raised to 0.5, the case's 0.3 s pause is too short for either
       // boundary rule. A stable limit of 1.0 against stable_elapsed 0 also keeps soft_target from
       // firing.
       s.short_pause_sec = 0.5;
       s.phrase_pause_sec = 0.5;
       s.stable_interim_sec = 1.0;
     }},
    {"pause boundary below the soft target",
     "one two three four five, six seven eight",
     {0.3, 0, 0, 0},
     "pause_boundary",
     5},
    {"pause soft target", kTwelveEndingThe, {0.3, 0, 0, 0}, "pause_soft_target", 11},
    {"no cut before the phrase pause",
     "one two three four five, six seven eight",
     {0.29, 0, 0, 0},
     kNone,
     0},

    // Waiting limits.
    {"max wait boundary",
     "one two three four five, six seven eight",
     {0.1, 1.2, 0, 0},
     "max_wait_boundary",
     5},
    {"max wait", kTwelveEndingThe, {0.1, 1.3, 0, 0}, "max_wait", 11},
    {"max wait with few words and no boundary", "one two three four", {0.1, 5.0, 0, 0}, kNone, 0},

    // Length limits.
    {"max words prefers a boundary",
     "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12, w13 w14 w15 w16 w17 w18 w19 w20",
     {0.1, 0.1, 0, 0.1},
     "max_words",
     12},
    {"max words cuts the longest safe prefix",
     kTwentyFiveWithTheAt18,
     {0.1, 0.1, 0, 0.1},
     "max_words",
     16},
    {"soft target needs a safe tenth word",
     "one two three four five six seven eight nine the eleven",
     {0.1, 0, 0, 0},
     kNone,
     0},
    {"soft target waits for stable words",
     kTwelveEndingThe,
     {0.1, 0, 0.2, 0},
     kNone,
     0,
     [](Settings& s) { s.stable_interim_sec = 0.3; }},
    {"soft target after stable words",
     kTwelveEndingThe,
     {0.1, 0, 0.3, 0},
     "soft_target",
     10,
     [](Settings& s) { s.stable_interim_sec = 0.3; }},
    {"min words above soft words sets the soft target",
     "w1 w2 w3 w4 w5 w6 w7",
     {0.1, 0, 0, 0},
     "soft_target",
     6,
     [](Settings& s) {
       // A min of 6 above soft words 3 makes the soft target 6, so seven words cut at 6.
       s.min_chunk_words = 6;
       s.segment_soft_words = 3;
     }},
    {"no words", "", {5.0, 5.0, 5.0, 5.0}, kNone, 0},
};

// Each case starts from a fresh lab record, so one case's adjustment never leaks into the next.
TEST(ChooseSegment, CasesUnderTheLabProfile) {
  for (const auto& c : kCases) {
    Settings settings = lab_settings();
    if (c.adjust) c.adjust(settings);
    auto words = words_of(c.text);
    auto decision = choose_segment(words, c.measures, settings);
    if (c.reason == nullptr) {
      // The streamed message is built only when the expectation fails, that is, only when a
      // decision exists, so decision is dereferenced only in that case.
      EXPECT_FALSE(decision.has_value())
          << c.name << ": got " << decision->reason << " " << decision->words.size();
      continue;
    }
    // An ASSERT failure returns from the whole test, so the cases after a failing one are not run.
    ASSERT_TRUE(decision.has_value()) << c.name;
    EXPECT_EQ(decision->reason, c.reason) << c.name;
    // The size is checked before the prefix comparison, and a mismatch ends the test before
    // std::equal reads the input.
    ASSERT_EQ(decision->words.size(), c.count) << c.name;
    EXPECT_TRUE(std::equal(decision->words.begin(), decision->words.end(), words.begin()))
        << c.name;
  }
}

TEST(CanUseInterim, ReportsReadinessOfProvisionalWords) {
  // Default record values: 3.1 s of waiting stays below the 3.2 s limit, and 1.0 s stays below the
  // 1.1 s interim commit, so those cases expect false.
  Settings settings;  // stable 0.30, short pause 0.35, interim commit 1.1, max wait 3.2
  const auto interim = words_of("мы пойдём~");
  const auto finals = words_of("мы пойдём");
  struct Case {
    const std::vector<WordToken>* words;
    SegmentMeasures measures;
    bool expected;
  };
  const Case cases[] = {
      {&finals, {5.0, 5.0, 5.0, {}}, false},    // nothing provisional
      {&interim, {0, 3.2, 0, {}}, true},        // waited too long, stable or not
      {&interim, {5.0, 3.1, 0.29, {}}, false},  // still changing
      {&interim, {0.35, 0, 0.3, {}}, true},     // stable after a pause
      {&interim, {0.1, 1.1, 0.3, {}}, true},    // stable and waited
      {&interim, {0.1, 1.0, 0.3, {}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(can_use_interim(*c.words, c.measures, settings), c.expected)
        << "pause=" << c.measures.pause_elapsed << " wait=" << c.measures.pending_wait
        << " stable=" << c.measures.stable_elapsed;
  }
  // An empty word list is never ready, even with every measure large.
  EXPECT_FALSE(can_use_interim({}, {5.0, 5.0, 5.0, {}}, settings));
}

}  // namespace
}  // namespace talvane::engine
