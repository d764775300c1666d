/*
 * Turns recognition-result JSON into word tokens and keeps the session's transcript from them.
 * read_recognition_result reads the first alternative of a "Results" message into a
 * RecognitionResult, dropping words without text or with unusable times. TranscriptState::apply
 * keeps only words that end after final_audio_end_: a final result adds them to the final list
 * unless its phrase key matches a recent final, and an interim result replaces the interim list.
 * CollapseStack removes doubled words and phrases; append_final uses it to keep final_words_ and
 * final_keys_ parallel, and collapse_nearby_repeats uses it for interim lists.
 */
#include "backend/engine/core/transcript_state.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "common/env.h"

namespace talvane::engine {

namespace {

constexpr std::size_t kCollapseMinTokens = 8;
// Longer phrases are tried first, so the longest repeat at the end is the one removed.
constexpr int kPhraseLengths[] = {6, 5, 4, 3};
constexpr std::size_t kRecentKeysChecked = 8;
constexpr std::size_t kRecentKeysKept = 20;
// A word ending within 10 ms of the finalised audio counts as already finalised.
constexpr double kTimeSlack = 0.01;

// A time as sent: a number, or text holding one. Missing, null and zero give `fallback`; none
// when it does not parse.
std::optional<double> read_time(const nlohmann::json& word, const char* name, double fallback) {
  auto it = word.find(name);
  if (it == word.end() || it->is_null()) return fallback;
  std::optional<double> value;
  if (it->is_number()) {
    value = it->get<double>();
  } else if (it->is_boolean()) {
    // A boolean reads as 1 or 0, so false falls back through the zero rule below.
    value = it->get<bool>() ? 1.0 : 0.0;
  } else if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    if (text.empty()) return fallback;
    value = parse_number(text);
  }
  // Unparsable text, NaN, infinity or any other JSON type (array, object) rejects the whole word.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  // Zero is treated as missing: with start 1.0 and end 0, the end becomes 1.0.
  return *value == 0 ? fallback : *value;
}

std::string read_text(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::optional<WordToken> read_word(const nlohmann::json& word, bool is_final) {
  if (!word.is_object()) return std::nullopt;
  // The punctuated form is preferred; the plain word is used when it is absent, not text, or
  // empty.
  std::string text = read_text(word, "punctuated_word");
  if (text.empty()) text = read_text(word, "word");
  // A word made only of brackets and quotes becomes empty here and is dropped.
  text = clean_transcript_word(text);
  if (text.empty()) return std::nullopt;
  auto start = read_time(word, "start", 0);
  if (!start) return std::nullopt;
  // The start is the fallback for end, so a word without an end has zero length.
  auto end = read_time(word, "end", *start);
  if (!end) return std::nullopt;
  // An end before the start is raised to it: start 5 and end 4 give end 5.
  return WordToken{std::move(text), *start, std::max(*end, *start), is_final};
}

// The kept words of a collapse and their keys, grown one word at a time.
struct CollapseStack {
  std::vector<WordToken>& kept;
  std::vector<std::string>& keys;

  // A token whose key is empty (punctuation only) or equals the last kept key is not kept. After a
  // push, if the last n keys equal the n before them, the later copy is removed. For example,
  // pushing the second "park" of "we go to the park we go to the park" gives 10 keys: n = 6 needs
  // 12, and n = 5 matches, leaving 5.
  void push(const WordToken& token, std::string key) {
    if (key.empty()) return;
    if (!keys.empty() && keys.back() == key) return;
    kept.push_back(token);
    keys.push_back(std::move(key));
    for (int n : kPhraseLengths) {
      const std::size_t size = keys.size();
      const std::size_t span = static_cast<std::size_t>(n);
      // Two full copies of the phrase are needed before they can be compared.
      if (size < 2 * span) continue;
      if (std::equal(keys.end() - n, keys.end(), keys.end() - 2 * n)) {
        // Only the later copy is removed, so the earlier words keep their times.
        kept.resize(size - span);
        keys.resize(size - span);
        // At most one phrase is removed per push.
        break;
      }
    }
  }
};

// The words that end after the finalised audio.
std::vector<WordToken> after(const std::vector<WordToken>& words, double audio_end) {
  std::vector<WordToken> later;
  for (const auto& word : words) {
    // With audio_end 0.85, a word ending at 0.855 is left out, while one ending at 0.9 is kept.
    if (word.end > audio_end + kTimeSlack) later.push_back(word);
  }
  return later;
}

}  // namespace

std::optional<RecognitionResult> read_recognition_result(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  auto type = message.find("type");
  // A "type" that is missing, not text or anything other than "Results" gives no result.
  if (type == message.end() || *type != "Results") return std::nullopt;
  RecognitionResult result;
  auto is_final = message.find("is_final");
  // Only a JSON true counts; a string "true" or a number reads as not final.
  result.is_final = is_final != message.end() && is_final->is_boolean() && is_final->get<bool>();
  auto channel = message.find("channel");
  // A badly shaped channel or alternative still gives a result, with no words, so apply ignores
  // it.
  if (channel == message.end() || !channel->is_object()) return result;
  auto alternatives = channel->find("alternatives");
  if (alternatives == channel->end() || !alternatives->is_array() || alternatives->empty()) {
    return result;
  }
  // Only the first alternative is read.
  const nlohmann::json& first = alternatives->front();
  if (!first.is_object()) return result;
  result.transcript = read_text(first, "transcript");
  auto words = first.find("words");
  if (words == first.end() || !words->is_array() || words->empty()) return result;
  // Set before the words are converted, so it stays true even if every word is then dropped.
  result.has_words = true;
  for (const auto& word : *words) {
    if (auto token = read_word(word, result.is_final)) result.words.push_back(std::move(*token));
  }
  return result;
}

std::vector<WordToken> collapse_nearby_repeats(const std::vector<WordToken>& tokens) {
  // Lists shorter than eight words come back unchanged, doubles included.
  if (tokens.size() < kCollapseMinTokens) return tokens;
  std::vector<WordToken> kept;
  std::vector<std::string> keys;
  CollapseStack stack{kept, keys};
  for (const auto& token : tokens) stack.push(token, word_key(token.word));
  return kept;
}

void TranscriptState::append_final(const std::vector<WordToken>& tokens) {
  // Measured before the new words are added, to tell an already collapsed list from a raw one.
  const bool was_collapsed = final_words_.size() >= kCollapseMinTokens;
  // Still under eight words after adding: the words are appended raw, with their keys, and no
  // collapse runs.
  if (final_words_.size() + tokens.size() < kCollapseMinTokens) {
    for (const auto& token : tokens) {
      final_words_.push_back(token);
      final_keys_.push_back(word_key(token.word));
    }
    return;
  }
  // A collapsed list collapses to itself, so a list that is already collapsed only needs the new
  // words pushed on; a shorter one (left as it came) is collapsed from its first word.
  std::vector<WordToken> pending;
  if (!was_collapsed) {
    // A moved-from vector is left in an unspecified state, so both lists are cleared before the
    // rebuild.
    pending = std::move(final_words_);
    final_words_.clear();
    final_keys_.clear();
  }
  pending.insert(pending.end(), tokens.begin(), tokens.end());
  // The stack writes straight into the member lists. An already collapsed list keeps its keys, so
  // a repeat that spans old and new words is still caught.
  CollapseStack stack{final_words_, final_keys_};
  for (const auto& token : pending) stack.push(token, word_key(token.word));
}

std::optional<TranscriptSnapshot> TranscriptState::apply(const RecognitionResult& result) {
  // A result with no words changes nothing, not even the interim words.
  if (result.words.empty()) return std::nullopt;
  if (result.is_final) {
    std::vector<WordToken> fresh = after(result.words, final_audio_end_);
    std::string key = phrase_key(words_to_text(fresh));
    // The new phrase is compared with at most the last eight of the kept keys.
    const std::size_t checked = std::min(recent_final_keys_.size(), kRecentKeysChecked);
    const bool recent = std::find(recent_final_keys_.end() - static_cast<long>(checked),
                                  recent_final_keys_.end(), key) != recent_final_keys_.end();
    // A final result with nothing new, an empty key or a recently seen phrase leaves the final
    // list as it was.
    if (!fresh.empty() && !key.empty() && !recent) {
      append_final(fresh);
      // Only new words move the finalised end, and it never goes back.
      for (const auto& word : fresh) final_audio_end_ = std::max(final_audio_end_, word.end);
      recent_final_keys_.push_back(std::move(key));
      // Keeps the last twenty keys by dropping the oldest.
      if (recent_final_keys_.size() > kRecentKeysKept) {
        recent_final_keys_.erase(recent_final_keys_.begin());
      }
    }
    // Every final result clears the interim words, including one that was dropped as a repeat.
    interim_words_.clear();
  } else {
    // The interim list is replaced whole, without words already finalised and with repeats
    // collapsed.
    interim_words_ = collapse_nearby_repeats(after(result.words, final_audio_end_));
  }
  // A snapshot is returned only when at least one list has words.
  if (final_words_.empty() && interim_words_.empty()) return std::nullopt;
  TranscriptSnapshot snapshot;
  snapshot.reserve(final_words_.size() + interim_words_.size());
  snapshot.insert(snapshot.end(), final_words_.begin(), final_words_.end());
  snapshot.insert(snapshot.end(), interim_words_.begin(), interim_words_.end());
  return snapshot;
}

}  // namespace talvane::engine
