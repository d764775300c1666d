#pragma once
// The scheduler's tick without any waiting: takes the transcriber's snapshots, and on each tick
// decides with the segment chooser whether the next segment is ready, trims and filters it, and
// hands it out with a dense id. Every reading of time goes through the clock, so tests drive it
// in simulated time.
//
// A tick costs the same in the second hour of a session as in the first: the snapshot grows with
// the session, so what depends only on the snapshot and on what has been sent is worked out
// once per change, not on every tick.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "backend/engine/core/pending_words.h"
#include "backend/engine/pipeline/repeat_filters.h"
#include "backend/engine/core/settings.h"
#include "backend/engine/core/transcript_state.h"

namespace talvane::engine {

// A segment on its way to the translator.
struct SegmentRequest {
  long id = 0;
  std::string source_text;
  std::string source_context;
};

class SegmentCutter {
 public:
  // When the microphone last heard sound; the epoch when never (or when there is no microphone).
  using LastSoundFn = std::function<Clock::WallTime()>;

  SegmentCutter(std::shared_ptr<Settings> settings, const Clock& clock,
                LastSoundFn last_non_silent = nullptr);

  // The run begins: the pause is measured from now until the first word arrives.
  void start();
  // Replaces the snapshot; prints the buffer line at most every 0.5 s.
  void on_snapshot(TranscriptSnapshot snapshot);
  // One tick's decision: the segment to translate now, if any.
  std::optional<SegmentRequest> tick();
  // Whether the last tick left words to cut. Without any, further ticks change nothing until the
  // next snapshot.
  bool has_pending() const { return !pending_.empty(); }
  // A translation was produced; its echo is recognised from now on.
  void on_translation(const std::string& translation);

  double emitted_audio_end() const { return emitted_audio_end_; }
  double latest_audio_end() const { return latest_audio_end_; }
  double latest_final_audio_end() const { return latest_final_audio_end_; }
  long next_segment_id() const { return next_segment_id_; }

 private:
  double now() const;
  // Recomputes the pending and available words when the snapshot or the sent mark moved.
  void refresh_pending();
  void raise_emitted(double end);
  std::string source_context(double before) const;
  void print_buffer_line() const;

  std::shared_ptr<Settings> settings_;
  const Clock& clock_;
  LastSoundFn last_non_silent_;

  TranscriptSnapshot source_words_;
  double emitted_audio_end_ = 0;
  double latest_audio_end_ = 0;
  double latest_final_audio_end_ = 0;
  double last_new_word_wall_at_ = 0;
  double last_snapshot_log_at_ = 0;
  double last_segment_log_at_ = 0;
  PendingWordsTracking tracking_;
  RepeatFilters filters_;
  long next_segment_id_ = 0;

  bool pending_valid_ = false;
  std::vector<WordToken> pending_;
  std::vector<WordToken> available_;
};

}  // namespace talvane::engine
