#pragma once
// The scheduler's two safeguards between the segment chooser and the translator, with the short
// memory they work from: words already sent are not sent again at the start of the next segment
// (overlap trimming), and a segment that repeats a recently sent one, or that is only the
// system's own translated voice heard again by the microphone (echo), is dropped.
//
// The memory is bounded (20 segments, 20 translations, 24 tail words, 12 s), so every check
// costs a constant however long the session runs. Times are wall-clock seconds passed in.

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/engine/core/transcript_words.h"

namespace talvane::engine {

class RepeatFilters {
 public:
  static constexpr double kWindowSec = 12.0;
  static constexpr std::size_t kSegmentsKept = 20;
  static constexpr std::size_t kOutputsKept = 20;
  static constexpr std::size_t kTailKeysKept = 24;
  // How many of the remembered segments and translations a new segment is compared with.
  static constexpr std::size_t kCompared = 12;
  static constexpr std::size_t kMaxOverlap = 6;
  // Longer chunks are real speech, never an echo.
  static constexpr std::size_t kEchoMaxWords = 6;
  // A phrase this short matches as a whole-word part of a longer one.
  static constexpr std::size_t kShortPhraseWords = 3;

  // The decision's words without a leading run that repeats the last words sent (up to 6 words;
  // words without a key are not counted); the words unchanged when there is no such run.
  std::vector<WordToken> trim_recent_source_overlap(std::span<const WordToken> words) const;

  // Whether the chunk repeats, contains or is contained in a segment sent in the last 12 s.
  bool is_recent_source_duplicate(const std::string& source_key, std::span<const WordToken> words,
                                  double now);
  // Whether the chunk is a translation produced in the last 12 s, heard again.
  bool is_recent_tts_echo(const std::string& source_key, double now);

  void remember_source_segment(const std::string& source_key, std::span<const WordToken> words,
                               double now);
  void remember_translation(std::string_view translation, double now);

 private:
  struct SentSegment {
    double at;
    std::string phrase_key;
    std::vector<std::string> word_keys;
  };
  struct Output {
    double at;
    std::string phrase_key;
  };

  void prune(double now);

  std::deque<SentSegment> recent_source_segments_;
  std::deque<Output> recent_output_keys_;
  std::deque<std::string> recent_source_tail_keys_;
};

}  // namespace talvane::engine
