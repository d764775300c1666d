#pragma once
// The system's default microphone as the voice recorder sees it: whether there is one, its own
// format, and a running capture that hands over each buffer of interleaved samples. PortAudio
// implements it; tests script it.

#include <cstddef>
#include <functional>
#include <memory>

#include "common/result.h"

namespace talvane::desktop {

enum class SampleFormat { kFloat32, kInt16, kUInt16, kOther };

struct InputConfig {
  int channels = 1;
  int sample_rate = 48000;
  SampleFormat format = SampleFormat::kFloat32;
};

// One captured buffer: `samples` interleaved values of the stream's format. Called on the audio
// system's real-time thread.
using InputDataCallback = std::function<void(const void* data, std::size_t samples)>;

// A capture stream; destroying it stops and releases it.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status start() = 0;
};

class AudioInputHost {
 public:
  virtual ~AudioInputHost() = default;
  virtual bool has_default_input() = 0;
  // The default input's channel count, rate and sample format; the error is the system's text.
  virtual Result<InputConfig> default_input_config() = 0;
  // A stream of the default input in `config`, not yet started; the error is the system's text.
  virtual Result<std::unique_ptr<InputStream>> open_default_input(const InputConfig& config,
                                                                  InputDataCallback on_data) = 0;
};

// Each recording opens the audio system anew, so it sees the devices of that moment.
using AudioInputHostFactory = std::function<std::unique_ptr<AudioInputHost>()>;

}  // namespace talvane::desktop
