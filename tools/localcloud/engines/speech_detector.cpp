#include "tools/localcloud/engines/speech_detector.h"

#include <algorithm>
#include <cmath>

namespace talvane::localcloud {
namespace {

constexpr double kAboveFloorDb = 12;  // speech stands this far above the noise
constexpr double kQuietestSpeechDb = -50;
constexpr double kFloorRisePerFrameDb = 0.05;  // the floor follows rising noise, slowly
constexpr int kOnsetFrames = 3;                // 30 ms of loudness before it counts as speech

}  // namespace

bool SpeechDetector::push(const float* samples, std::size_t count) {
  double energy = 0;
  for (std::size_t i = 0; i < count; ++i) energy += static_cast<double>(samples[i]) * samples[i];
  double level_db =
      10 * std::log10(energy / static_cast<double>(std::max<std::size_t>(count, 1)) + 1e-12);
  noise_floor_db_ = level_db < noise_floor_db_ ? std::max(level_db, -90.0)
                                               : noise_floor_db_ + kFloorRisePerFrameDb;
  bool loud = level_db > std::max(noise_floor_db_ + kAboveFloorDb, kQuietestSpeechDb);
  loud_frames_ = loud ? loud_frames_ + 1 : 0;
  if (loud_frames_ >= kOnsetFrames) heard_speech_ = true;
  // A click inside a pause (loud for less than the onset) does not end the pause.
  if (loud_frames_ >= kOnsetFrames) {
    silent_frames_ = 0;
    return true;
  }
  if (heard_speech_) ++silent_frames_;
  return false;
}

}  // namespace talvane::localcloud
