#pragma once
// The words of a transcript snapshot that have not been sent yet, and how long they have been
// waiting and unchanged. The scheduler filters every snapshot this way on each tick and keeps
// one tracking record for the session; all times are passed in, so the rules run in simulated
// time under test.

#include <span>
#include <string>
#include <vector>

#include "backend/engine/core/transcript_words.h"

namespace talvane::engine {

// The snapshot's words that end after what has already been sent or skipped (0.01 s of slack
// absorbs rounding in the transcriber's times), final and provisional alike, in snapshot order.
std::vector<WordToken> pending_words(std::span<const WordToken> snapshot, double emitted_audio_end);

// The pending words the chooser may cut: final ones that end no later than the latest final
// word seen.
std::vector<WordToken> available_words(std::span<const WordToken> pending,
                                       double latest_final_audio_end);

// When the current run of pending words began and when it last changed. Times are wall-clock
// seconds; 0 means unset, as is everything after a reset.
struct PendingWordsTracking {
  std::string pending_stability_key;   // phrase key of the pending words as last seen
  double pending_stability_since = 0;  // when that key last changed
  double pending_started_at = 0;       // when the current run of pending words began
  double pending_audio_start = 0;      // start of the first pending word when the run began

  // Called with all pending words on every tick. A run begins anew when the first pending word
  // moves by more than 0.05 s; the words count as changed when their phrase key changes.
  void update_pending_stability(std::span<const WordToken> words, double now);
  void reset_pending_stability();
  // How long the pending words have been unchanged; 0 when unset, never negative.
  double pending_stable_elapsed(double now) const;
  // How long the current run has been waiting; 0 when unset.
  double pending_wait(double now) const;
};

}  // namespace talvane::engine
