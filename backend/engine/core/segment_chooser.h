#pragma once
// The segment chooser: on every scheduler tick it decides whether the final words not yet sent
// should now be cut off as the next segment for translation, and where. It trades latency
// against translation quality: a sentence end is cut at once, short replies after a brief
// pause, anything else after a pause, a waiting limit or a length limit, and a segment never
// ends on a word that cannot end a phrase (a preposition, a conjunction, a relative pronoun).
//
// A pure function of its inputs: the caller measures the times at one instant and passes them.

#include <optional>
#include <span>

#include "backend/engine/core/settings.h"
#include "backend/engine/core/transcript_words.h"

namespace talvane::engine {

// Times in seconds, all measured at the same instant.
struct SegmentMeasures {
  // Since the transcript's latest word end last advanced.
  double pause_elapsed = 0;
  // Since the current run of pending words began; 0 when there is none.
  double pending_wait = 0;
  // Since the pending words last changed; 0 when there are none.
  double stable_elapsed = 0;
  // Since the microphone last heard sound; `pause_elapsed` stands in when absent.
  std::optional<double> silence_elapsed;
};

// The names of the rules that cut a segment, as they appear in SegmentDecision::reason.
namespace segment_reason {
inline constexpr const char* kShortUtterance = "short_utterance";
inline constexpr const char* kSentenceEnd = "sentence_end";
inline constexpr const char* kSilenceFlush = "silence_flush";
inline constexpr const char* kSoftBoundary = "soft_boundary";
inline constexpr const char* kPauseBoundary = "pause_boundary";
inline constexpr const char* kPauseSoftTarget = "pause_soft_target";
inline constexpr const char* kMaxWaitBoundary = "max_wait_boundary";
inline constexpr const char* kMaxWait = "max_wait";
inline constexpr const char* kMaxWords = "max_words";
inline constexpr const char* kSoftTarget = "soft_target";
}  // namespace segment_reason

// The leading words to send now with the rule that chose them, or nothing to wait for more.
// `words` are the pending words that are final; a provisional word is never part of a cut.
std::optional<SegmentDecision> choose_segment(std::span<const WordToken> words,
                                              const SegmentMeasures& measures,
                                              const Settings& settings);

// Whether the provisional pending words would be ready to use; reported in the scheduler's
// waiting line only, no decision depends on it.
bool can_use_interim(std::span<const WordToken> words, const SegmentMeasures& measures,
                     const Settings& settings);

}  // namespace talvane::engine
