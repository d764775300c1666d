/*
 * Tests the prompt text, the cutting of the context and the translation log. The prompt tests
 * compare the exact wording for a first segment with no context, then check how labels, automatic
 * detection and the fallbacks to codes and to English choose the language names. The context test
 * checks that cuts count code points. The log tests check the minutes:seconds format, and check
 * that the log keeps the newest hundred entries with distinct ids even when the clock never moves.
 */
#include "backend/engine/core/translation_prompt.h"

#include <gtest/gtest.h>

#include <set>

#include "backend/engine/core/translation_log.h"

namespace talvane::engine {
namespace {

// The instruction lines that do not depend on the languages, shared with the exact comparison
// below.
const char kMiddle[] =
    "The speaker is giving ONE continuous stream of thought, split into chunks by the app.\n"
    "Translate ONLY NEW_CHUNK as the next continuation of the same stream.\n"
    "Use SOURCE_CONTEXT and PREVIOUS_TRANSLATION only to keep references, grammar, and sentence "
    "flow natural.\n"
    "Do not repeat anything already translated.\n"
    "Do not summarize. Do not explain. Return only the translation.\n";

TEST(TranslationPromptTest, FirstSegmentHasNoContext) {
  Settings settings;
  settings.source_lang = "ru";
  // The padding is deliberate: the expected first line shows the label trimmed to "Russian".
  settings.source_lang_label = " Russian ";
  settings.target_lang = "en";
  settings.target_lang_label = "English";
  // With both contexts empty, each section reads "(none)".
  EXPECT_EQ(translation_prompt(settings, "привет, как дела", "", ""),
            std::string("You are a live simultaneous interpreter from Russian into English.\n") +
                kMiddle +
                "Return the translation in English. Do not use English unless the target "
                "language is English.\n"
                "If NEW_CHUNK is incomplete, produce a natural partial translation that can "
                "continue smoothly.\n\n"
                "SOURCE_CONTEXT:\n(none)\n\n"
                "PREVIOUS_TRANSLATION:\n(none)\n\n"
                "NEW_CHUNK:\nпривет, как дела");
}

TEST(TranslationPromptTest, LaterSegmentCarriesContextAndLanguageNames) {
  Settings settings;
  // With this source setting the prompt must open with the detection line, and the source label
  // never appears.
  settings.source_lang = "multi";
  settings.source_lang_label = "Auto-detect";
  settings.target_lang = "de";
  settings.target_lang_label = "German";
  const std::string prompt =
      translation_prompt(settings, "  new words ", "said before", "vorher gesagt");
  EXPECT_TRUE(
      prompt.starts_with("The source language may vary. Detect it from NEW_CHUNK and "
                         "translate it into German.\n"));
  EXPECT_NE(prompt.find("Return the translation in German."), std::string::npos);
  // The chunk keeps its two leading spaces but loses its trailing one to the final trim.
  EXPECT_TRUE(
      prompt.ends_with("SOURCE_CONTEXT:\nsaid before\n\nPREVIOUS_TRANSLATION:\n"
                       "vorher gesagt\n\nNEW_CHUNK:\n  new words"));

  // Without labels the codes stand in; without any target, English.
  settings.source_lang = "es";
  settings.source_lang_label = "";
  settings.target_lang = "";
  settings.target_lang_label = "";
  // The source falls back to its code "es"; the target, with neither label nor code, falls back to
  // English.
  EXPECT_TRUE(translation_prompt(settings, "hola", "", "")
                  .starts_with("You are a live simultaneous interpreter from es into English.\n"));
}

TEST(TranslationPromptTest, ContextKeepsTheLastCharacters) {
  // Two-byte letters: the cut counts characters, not bytes, and never splits one.
  std::string context(100, 'a');
  for (int i = 0; i < 900; ++i) context += "ж";
  // 1000 characters in 1900 bytes: keeping 900 characters must drop all 100 ASCII letters and keep
  // every two-byte letter whole.
  const std::string kept = last_chars(context, kSourceContextChars);
  std::string expected;
  for (int i = 0; i < 900; ++i) expected += "ж";
  EXPECT_EQ(kept, expected);

  // "two  " carries trailing spaces that normalisation collapses.
  const std::vector<std::string> history = {"one", "two  ", "three", "four", "five"};
  // Count 4 drops "one"; the joined text is 19 characters, well under the limit.
  EXPECT_EQ(recent_text(history, 4, 700), "two three four five");
  // The last 8 characters of "two three four five" begin inside "four", so the cut splits that
  // word.
  EXPECT_EQ(recent_text(history, 4, 8), "our five");
  // An empty history gives an empty string.
  EXPECT_EQ(recent_text({}, 4, 700), "");
}

TEST(TranslationLogTest, TimestampsAreMinutesAndSeconds) {
  using std::chrono::seconds;
  // 185 s is 3 min 5 s; 7504 s is 125 min 4 s, so minutes are not capped at two digits; a negative
  // time is clamped to zero.
  const std::pair<seconds, std::string> cases[] = {
      {seconds(7), "00:07"},     {seconds(185), "03:05"}, {seconds(750), "12:30"},
      {seconds(7504), "125:04"}, {seconds(-3), "00:00"},
  };
  for (const auto& [elapsed, text] : cases) EXPECT_EQ(format_log_timestamp(elapsed), text);
}

TEST(TranslationLogTest, KeepsTheLastHundredWithUniqueIds) {
  FakeClock clock;  // never moves: every entry falls in the same millisecond
  TranslationLog log(clock, clock.wall());
  // Text that normalises to empty adds no entry and does not advance the id count, as the fresh
  // log's first id below also relies on.
  log.append("spoken", "   ");
  EXPECT_TRUE(log.entries().empty());
  const std::string millis = std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall().time_since_epoch())
          .count());
  // 120 appends against a cap of 100: the first 20 ("said 0" to "translated 9") are dropped, so
  // the oldest entry kept is "said 10", with its double space collapsed.
  for (int i = 0; i < 60; ++i) {
    log.append("spoken", "said  " + std::to_string(i));
    log.append("translated", "translated " + std::to_string(i));
  }
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries.front().text, "said 10");
  EXPECT_EQ(entries.back().text, "translated 59");
  // The log started at the instant the clock stays on, so every timestamp is 00:00.
  EXPECT_EQ(entries.back().timestamp, "00:00");
  std::set<std::string> ids;
  for (const auto& entry : entries) ids.insert(entry.id);
  // The ids stay distinct because the running count differs even though all entries share one
  // millisecond.
  EXPECT_EQ(ids.size(), 100u);

  TranslationLog fresh(clock, clock.wall());
  fresh.append("spoken", "hello");
  // A new log starts its count at 1, so its first id is the type, then 1, then the millisecond.
  EXPECT_EQ(fresh.entries().front().id, "spoken-1-" + millis);
}

}  // namespace
}  // namespace talvane::engine
