/*
 * Tests the repeat collapse on word lists, and TranscriptState over sequences of results. Results
 * are built as JSON messages and read back through read_recognition_result, so parsing and state
 * are exercised together. The helper words() gives each word 0.25 s of length, with starts 0.3 s
 * apart, which fixes the times the expected values rely on.
 */
#include "backend/engine/core/transcript_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

namespace talvane::engine {
namespace {

using nlohmann::json;

// Words spaced 0.3 s apart from `from`, one per blank-separated entry.
std::vector<WordToken> words(const std::string& text, double from = 0, bool is_final = true) {
  std::vector<WordToken> tokens;
  std::istringstream in(text);
  std::string word;
  // Starting at 0, "a b" gives (0, 0.25) and (0.3, 0.55).
  double t = from;
  while (in >> word) {
    tokens.push_back({word, t, t + 0.25, is_final});
    t += 0.3;
  }
  return tokens;
}

std::string text_of(const std::vector<WordToken>& tokens) {
  return words_to_text(tokens);
}

TEST(CollapseNearbyRepeatsTest, DropsDoubledWordsAndPhrasesFromEightWords) {
  struct Case {
    std::string in, out;
  };
  // The cases below cover a doubled word, a five-word, three-word and six-word phrase, seven-word
  // lists, punctuation-only words, and a two-word repeat.
  const std::vector<Case> cases = {
      {"hello hello how are you doing today friend", "hello how are you doing today friend"},
      {"we go to the park we go to the park now", "we go to the park now"},
      {"one two three one two three four five", "one two three four five"},
      {"a b c d e f a b c d e f g", "a b c d e f g"},
      // Seven words are left alone, doubled or not.
      {"hello hello how are you doing today", "hello hello how are you doing today"},
      // Punctuation-only words vanish; keys ignore case and punctuation.
      {"Hello, hello! — how are you doing today friend", "Hello, how are you doing today friend"},
      // Two words repeated is not a phrase repeat.
      {"yes no yes no yes no maybe later", "yes no yes no yes no maybe later"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(text_of(collapse_nearby_repeats(words(c.in))), c.out);
  }
}

// word and punctuated_word hold the same text, so either one gives the same token.
json results(const std::vector<WordToken>& tokens, bool is_final) {
  json list = json::array();
  for (const auto& t : tokens) {
    list.push_back(
        {{"word", t.word}, {"punctuated_word", t.word}, {"start", t.start}, {"end", t.end}});
  }
  return {{"type", "Results"},
          {"is_final", is_final},
          {"channel", {{"alternatives", json::array({{{"transcript", "x"}, {"words", list}}})}}}};
}

// Gives "not a result" when the message is not read, and none when the state returns no snapshot,
// so the two cases can be told apart.
std::optional<std::string> apply(TranscriptState& state, const std::vector<WordToken>& tokens,
                                 bool is_final) {
  auto result = read_recognition_result(results(tokens, is_final));
  if (!result) return "not a result";
  auto snapshot = state.apply(*result);
  if (!snapshot) return std::nullopt;
  return text_of(*snapshot);
}

// Walks through one session: interim words, a final, repeated finals and new finals.
TEST(TranscriptStateTest, FinalsInterimsAndRepeatedFinals) {
  TranscriptState state;
  EXPECT_EQ(apply(state, words("hello there", 0, false), false), "hello there");
  // An interim result replaces the previous interim words entirely.
  EXPECT_EQ(apply(state, words("hello their friend", 0, false), false), "hello their friend");
  EXPECT_EQ(apply(state, words("hello there friend", 0), true), "hello there friend");
  // The last of the three words ends at 0.6 + 0.25 = 0.85.
  EXPECT_DOUBLE_EQ(state.final_audio_end(), 0.85);
  // These words end at 1.15 and 1.45, after 0.85, so they show as interim words.
  EXPECT_EQ(apply(state, words("how are", 0.9, false), false), "hello there friend how are");
  // A repeated final changes nothing but clears the interim words.
  EXPECT_EQ(apply(state, words("hello there friend", 0), true), "hello there friend");
  EXPECT_TRUE(state.interim_words().empty());
  // Interim words already finalised are not shown twice.
  EXPECT_EQ(apply(state, words("friend how", 0.6, false), false), "hello there friend how");
  // The same phrase finalised again with new times is dropped.
  EXPECT_EQ(apply(state, words("hello there friend", 5), true), "hello there friend");
  EXPECT_DOUBLE_EQ(state.final_audio_end(), 0.85);
  // The new phrase is appended, and the finalised end moves to 5.85.
  EXPECT_EQ(apply(state, words("how are you", 5), true), "hello there friend how are you");
  // Interim results never reach the final list.
  EXPECT_EQ(state.final_words().size(), 6u);
  for (const auto& word : state.final_words()) EXPECT_TRUE(word.is_final);
}

// "we go" makes seven final words, kept raw. Adding "to the park now" gives eleven, and the list
// is rebuilt from its first word, leaving six. The next three make nine, so the list is rebuilt
// again and the second "now" is dropped.
TEST(TranscriptStateTest, RepeatCollapseRunsOverTheWholeFinalList) {
  TranscriptState state;
  apply(state, words("we go to the park", 0), true);
  // Below eight final words the doubled phrase is kept...
  EXPECT_EQ(apply(state, words("we go", 2), true), "we go to the park we go");
  // ...and from eight on the whole list collapses.
  EXPECT_EQ(apply(state, words("to the park now", 3), true), "we go to the park now");
  EXPECT_EQ(apply(state, words("now now later", 5), true), "we go to the park now later");
}

// These messages either are not results at all, or hold no word that survives reading, so a new
// state gives no snapshot. The quoted word is cleaned to empty and dropped.
TEST(TranscriptStateTest, SkipsMessagesWithoutUsableWords) {
  const std::vector<json> skipped = {
      json::parse(R"({"type": "Metadata"})"),
      json::parse(R"({"type": "Results", "channel": {"alternatives": []}})"),
      json::parse(R"({"type": "Results", "channel": {"alternatives": [
                       {"transcript": "hi", "words": []}]}})"),
      json::parse(R"({"type": "Results", "channel": {"alternatives": [
                       {"words": [{"word": "\"()\"", "start": 1}]}]}})"),
      json::parse(R"({"type": "Results", "channel": "oops"})"),
      json::parse(R"([1, 2])"),
  };
  for (const json& message : skipped) {
    SCOPED_TRACE(message.dump());
    TranscriptState state;
    auto result = read_recognition_result(message);
    if (result) {
      EXPECT_FALSE(state.apply(*result).has_value());
    }
  }
  // A result without words still keeps its transcript.
  auto without_words = read_recognition_result(skipped[2]);
  ASSERT_TRUE(without_words);
  EXPECT_FALSE(without_words->has_words);
  EXPECT_EQ(without_words->transcript, "hi");
}

// The expected tokens show how each word is read. "Hi," is preferred over "hi", and an end of 0
// falls back to the start. "there" loses its quotes and takes start 0. "soon" cannot be parsed, so
// that word is dropped. Numeric text is read as numbers. An end of 4 is raised to the start of 5,
// and the empty word is dropped.
TEST(TranscriptStateTest, ReadsWordTextAndTimes) {
  json message = json::parse(R"({"type": "Results", "is_final": true, "channel": {
      "alternatives": [{"words": [
        {"word": "hi", "punctuated_word": "Hi,", "start": 1.0, "end": 0},
        {"word": "\"there\"", "end": 2.5},
        {"word": "bad", "start": "soon", "end": 3},
        {"word": "text", "start": "3.5", "end": "3.75"},
        {"punctuated_word": "back", "start": 5, "end": 4},
        {"word": "", "start": 6}]}]}})");
  auto result = read_recognition_result(message);
  ASSERT_TRUE(result);
  const std::vector<WordToken> expected = {
      {"Hi,", 1.0, 1.0, true},
      {"there", 0, 2.5, true},
      {"text", 3.5, 3.75, true},
      {"back", 5, 5, true},
  };
  EXPECT_EQ(result->words, expected);
}

}  // namespace
}  // namespace talvane::engine
