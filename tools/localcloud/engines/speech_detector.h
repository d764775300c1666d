#pragma once
// Where speech is in a stream of 10 ms frames, by loudness against the stream's own noise floor.
// The recogniser decodes every frame, so its word times stay stream times; this only tells it
// when someone speaks and how long they have been silent.

#include <cstddef>

namespace talvane::localcloud {

class SpeechDetector {
 public:
  // Takes the next frame (mono, [-1, 1]); true while the frame counts as speech.
  bool push(const float* samples, std::size_t count);

  bool heard_speech() const { return heard_speech_; }
  // Milliseconds since the last speech frame ended (0 while speaking).
  int silence_ms() const { return silent_frames_ * 10; }
  // Starts a new utterance: speech must be heard again before silence counts.
  void restart() {
    heard_speech_ = false;
    loud_frames_ = 0;
    silent_frames_ = 0;
  }

 private:
  double noise_floor_db_ = -60;
  int loud_frames_ = 0;    // consecutive loud frames
  int silent_frames_ = 0;  // consecutive quiet frames after speech
  bool heard_speech_ = false;
};

}  // namespace talvane::localcloud
