#pragma once
// Playback on an output device: which device and format, and a blocking stream that takes 16-bit
// interleaved frames. Writes wait while the device buffer is full; the library lock is held only
// for writes that cannot wait, so capture and refreshes are never held up by playback.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "backend/engine/audio/portaudio_library.h"
#include "backend/engine/core/settings.h"

namespace talvane::engine {

struct OutputDeviceInfo {
  int index = -1;
  int sample_rate = 48000;  // the device's default rate
  int channels = 2;         // 2 when it has at least two output channels, else 1
  std::string description;  // for the console
};

// The configured output device (an id, or a name: exact, else a unique case-insensitive part of
// one output device's name), or the system default output.
Result<OutputDeviceInfo> query_output_device(const std::optional<DeviceRef>& device);

class AudioOutput {
 public:
  // Opens and starts a 16-bit stream on the device.
  static Result<std::unique_ptr<AudioOutput>> open(const std::optional<DeviceRef>& device,
                                                   int sample_rate, int channels);

  // Writes every frame of `interleaved`, waiting for room as needed. Fails when the stream was
  // aborted or closed (a library refresh closes it), or when the device stops taking frames.
  Status write(std::span<const std::int16_t> interleaved);
  // Lets the queued audio play out, then closes.
  Status finish();
  // Stops at once from any thread; a write in progress ends with an error.
  Status abort();

 private:
  AudioOutput(PortAudioStream stream, int channels)
      : stream_(std::move(stream)), channels_(channels) {}

  PortAudioStream stream_;
  const int channels_;
  std::atomic<bool> aborted_{false};
};

}  // namespace talvane::engine
