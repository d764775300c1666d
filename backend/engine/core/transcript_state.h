#pragma once
// The transcriber's word lists and its rules for recognition results, without any I/O: the
// finalised words of the whole session, the provisional words after them, and the guards against
// a final result that repeats finalised words and against words or short phrases said twice in a
// row.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backend/engine/core/transcript_words.h"

namespace talvane::engine {

using TranscriptSnapshot = std::vector<WordToken>;

// What one "Results" message carries.
struct RecognitionResult {
  bool is_final = false;
  bool has_words = false;        // false when the first alternative has no (or an empty) word list
  std::vector<WordToken> words;  // converted; words without text or with bad times left out
  std::string transcript;        // the alternative's "transcript", as sent
};

// The result in a parsed message; none for any other message type or shape.
std::optional<RecognitionResult> read_recognition_result(const nlohmann::json& message);

// Drops punctuation-only words, a word repeated right after itself, and a phrase of 6, 5, 4 or 3
// words repeated right after itself. Lists shorter than 8 words are returned unchanged.
std::vector<WordToken> collapse_nearby_repeats(const std::vector<WordToken>& tokens);

class TranscriptState {
 public:
  // Applies one result and returns the snapshot to hand on (final words, then interim words), or
  // none when it is empty.
  std::optional<TranscriptSnapshot> apply(const RecognitionResult& result);

  const std::vector<WordToken>& final_words() const { return final_words_; }
  const std::vector<WordToken>& interim_words() const { return interim_words_; }
  double final_audio_end() const { return final_audio_end_; }

 private:
  void append_final(const std::vector<WordToken>& tokens);

  std::vector<WordToken> final_words_;
  std::vector<std::string> final_keys_;  // word_key of each final word
  std::vector<WordToken> interim_words_;
  double final_audio_end_ = 0;
  std::vector<std::string> recent_final_keys_;  // phrase keys, the last 20
};

}  // namespace talvane::engine
