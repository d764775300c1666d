/*
 * Filters a transcript snapshot down to its unsent words and the ones that may be cut. It also
 * tracks how long the current run of pending words has waited and stayed unchanged.
 * update_pending_stability takes the pending words on each tick and updates all four fields,
 * reset_pending_stability clears them, and the two elapsed queries read them against a given now.
 */
#include "backend/engine/core/pending_words.h"

#include <cmath>

namespace talvane::engine {

namespace {
constexpr double kEmittedSlackSec = 0.01;
constexpr double kRunRestartSec = 0.05;
}  // namespace

std::vector<WordToken> pending_words(std::span<const WordToken> snapshot,
                                     double emitted_audio_end) {
  const double after = emitted_audio_end + kEmittedSlackSec;
  std::vector<WordToken> pending;
  for (const auto& token : snapshot) {
    // The test is strictly after, so a word ending exactly 0.01 s past what was emitted counts as
    // sent.
    if (token.end > after) pending.push_back(token);
  }
  return pending;
}

std::vector<WordToken> available_words(std::span<const WordToken> pending,
                                       double latest_final_audio_end) {
  std::vector<WordToken> available;
  for (const auto& token : pending) {
    if (token.is_final && token.end <= latest_final_audio_end) available.push_back(token);
  }
  return available;
}

void PendingWordsTracking::update_pending_stability(std::span<const WordToken> words, double now) {
  std::string key = phrase_key(words_to_text(words));
  // Words whose phrase key is empty (a lone dash in the tests) reset the whole record, as if
  // nothing were pending.
  if (key.empty()) {
    reset_pending_stability();
    return;
  }
  const double first_start = words.front().start;
  // The comparison is with the start stored when the run began, not the last one seen: moving from
  // 2.0 to 2.04 keeps the run, and a later 2.2 restarts it even though it is a small step from
  // 2.04.
  if (pending_started_at == 0 || std::abs(first_start - pending_audio_start) > kRunRestartSec) {
    pending_started_at = now;
    pending_audio_start = first_start;
  }
  // Only a different key restarts the stability clock; spelling or punctuation changes that keep
  // the key do not.
  if (key != pending_stability_key) {
    pending_stability_key = std::move(key);
    pending_stability_since = now;
  }
}

void PendingWordsTracking::reset_pending_stability() {
  pending_stability_key.clear();
  pending_stability_since = 0;
  pending_started_at = 0;
  pending_audio_start = 0;
}

double PendingWordsTracking::pending_stable_elapsed(double now) const {
  if (pending_stability_since == 0) return 0;
  // Gives 0 instead of a negative time when the clock has stepped back.
  return now > pending_stability_since ? now - pending_stability_since : 0;
}

double PendingWordsTracking::pending_wait(double now) const {
  return pending_started_at == 0 ? 0 : now - pending_started_at;
}

}  // namespace talvane::engine
