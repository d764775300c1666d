#pragma once
// Ordered playback: synthesis results arrive by segment id in any order (a whole utterance
// fetched after a streaming failure may finish after a later one), and leave strictly in id
// order. Every id arrives exactly once, so the order never waits for a segment that will not
// come.

#include <map>
#include <optional>
#include <string>

namespace talvane::engine {

// A segment's turn at playback: empty PCM means nothing to play (already streamed, or failed).
struct PlaybackItem {
  long id = 0;
  std::string text;
  std::string pcm;  // 16-bit mono at 24000 Hz
};

class PlaybackOrder {
 public:
  // Keeps the item until its turn. An id whose turn has passed, or that is already waiting, is
  // dropped.
  void add(PlaybackItem item);
  // The item whose turn has come, advancing the turn; none while it has not arrived.
  std::optional<PlaybackItem> take_next();

  long next_playback_id() const { return next_playback_id_; }
  std::size_t waiting() const { return pending_audio_.size(); }

 private:
  std::map<long, PlaybackItem> pending_audio_;
  long next_playback_id_ = 0;
};

}  // namespace talvane::engine
