/*
 * Adapts PortAudio to the recorder's audio input interface. PortAudioInputHost acquires the
 * library when it is built and holds the library lock around its device queries.
 * default_input_config records the default device and its low input latency, which
 * open_default_input then uses, so the config is asked for first. Each stream is a PortAudioInput,
 * whose static callback hands each captured buffer to the recorder's data callback as 16-bit
 * integer samples.
 */
#include "desktop/recorder/portaudio_input.h"

#include <optional>

#include "backend/engine/audio/portaudio_library.h"

namespace talvane::desktop {
namespace {

using engine::PortAudioLibrary;
using engine::PortAudioStream;

class PortAudioInput final : public InputStream {
 public:
  PortAudioInput(InputDataCallback on_data, int channels)
      : on_data_(std::move(on_data)), channels_(channels) {}

  Status open(const PaStreamParameters& parameters, double rate) {
    // The stream receives this object as user data for callback, so the object must stay at one
    // address while the stream is open; open_default_input keeps it on the heap.
    auto stream = PortAudioStream::open(&parameters, nullptr, rate, paFramesPerBufferUnspecified,
                                        &PortAudioInput::callback, this);
    if (!stream) return Error{stream.error()};
    stream_ = std::move(*stream);
    return ok_status();
  }

  Status start() override { return stream_->start(); }

 private:
  static int callback(const void* input, void*, unsigned long frames,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
    auto* me = static_cast<PortAudioInput*>(self);
    // PortAudio counts frames and the recorder counts interleaved samples, so 256 stereo frames
    // become 512 samples; a null input buffer is skipped.
    if (input) me->on_data_(input, frames * static_cast<unsigned long>(me->channels_));
    // paContinue keeps the stream running until it is closed.
    return paContinue;
  }

  InputDataCallback on_data_;
  int channels_;
  std::optional<PortAudioStream> stream_;  // closed (callbacks over) before on_data_ goes
};

class PortAudioInputHost final : public AudioInputHost {
 public:
  bool has_default_input() override {
    // Without the library there is no input to report.
    if (!library_) return false;
    auto lock = PortAudioLibrary::lock();
    return Pa_GetDefaultInputDevice() != paNoDevice;
  }

  Result<InputConfig> default_input_config() override {
    if (!library_) return Error{library_.error()};
    auto lock = PortAudioLibrary::lock();
    PaDeviceIndex device = Pa_GetDefaultInputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    // No default device, or one without input channels, is reported as an error.
    if (!info || info->maxInputChannels < 1) return Error{"the default input has no channels"};
    device_ = device;
    latency_ = info->defaultLowInputLatency;
    // PortAudio hides the device's own format and converts for us; 16-bit integers are what
    // microphones deliver and what the WAV file holds.
    return InputConfig{info->maxInputChannels, static_cast<int>(info->defaultSampleRate),
                       SampleFormat::kInt16};
  }

  Result<std::unique_ptr<InputStream>> open_default_input(const InputConfig& config,
                                                          InputDataCallback on_data) override {
    PaStreamParameters parameters{};
    parameters.device = device_;
    parameters.channelCount = config.channels;
    // Always 16-bit integers, matching the kInt16 that default_input_config reports, whatever
    // config.format holds.
    parameters.sampleFormat = paInt16;
    parameters.suggestedLatency = latency_;
    auto stream = std::make_unique<PortAudioInput>(std::move(on_data), config.channels);
    if (auto opened = stream->open(parameters, config.sample_rate); !opened)
      return Error{opened.error()};
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  Result<PortAudioLibrary> library_ = PortAudioLibrary::acquire();
  PaDeviceIndex device_ = paNoDevice;
  PaTime latency_ = 0;
};

}  // namespace

std::unique_ptr<AudioInputHost> make_portaudio_input_host() {
  return std::make_unique<PortAudioInputHost>();
}

}  // namespace talvane::desktop
