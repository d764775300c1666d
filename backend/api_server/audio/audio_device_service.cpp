/*
 * Serves the audio devices to the HTTP layer and measures the default microphone's level. payload
 * reads the DeviceListing, builds the payload with build_audio_devices_payload, prints its log
 * lines and falls back to the empty payload on any exception. The RequestContext overload keeps
 * the first result for the rest of that request. probe_input_level acquires PortAudio, rereads the
 * device list from it, picks the system default input, and records mono 16-bit frames through a
 * callback that fills a Recording shared with the polling request thread.
 */
#include "backend/api_server/audio/audio_device_service.h"

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/env.h"
#include "backend/engine/audio/portaudio_library.h"

namespace talvane::api {
namespace {

using nlohmann::json;

// Error texts sent back in json_error bodies.
constexpr char kNoAudioLibrary[] = "Audio library (PortAudio) is not available";
constexpr char kNoMicrophone[] = "No system microphone is available";
// Past the recording's own length: how long a device that delivers nothing may hold a request.
constexpr auto kRecordingGrace = std::chrono::seconds(5);

// Frames written by the audio thread, read by the request thread once `filled` says so.
struct Recording {
  // The buffer is sized to the full frame count up front, so the callback only copies into it and
  // never allocates.
  explicit Recording(std::size_t frames) : samples(frames) {}
  std::vector<std::int16_t> samples;
  std::atomic<std::size_t> filled{0};
};

// Runs on PortAudio's audio thread. Each call copies at most the room left, so the last buffer is
// cut short. For example, with 48000 frames and 512-frame callbacks, call 94 takes only 384 frames
// and returns paComplete. A null input leaves those samples at zero but still counts them.
int record_callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags, void* user_data) {
  auto* recording = static_cast<Recording*>(user_data);
  // A relaxed load is enough because only this thread writes filled.
  const std::size_t have = recording->filled.load(std::memory_order_relaxed);
  const std::size_t take = std::min<std::size_t>(frames, recording->samples.size() - have);
  if (input) {
    std::memcpy(recording->samples.data() + have, input, take * sizeof(std::int16_t));
  }
  // The release store pairs with the acquire loads in record_frames, so the samples copied before
  // it are visible to the request thread.
  recording->filled.store(have + take, std::memory_order_release);
  return have + take >= recording->samples.size() ? paComplete : paContinue;
}

// The rate a device is recorded at: its own, else AUDIO_SAMPLE_RATE, else 48000.
int probe_sample_rate(double device_rate) {
  // !(rate > 0) also catches NaN, not only zero and negative rates. AUDIO_SAMPLE_RATE is consulted
  // only when the device's own rate is unusable, and the final cast truncates, so 44100.9 becomes
  // 44100.
  double rate = device_rate;
  if (!(rate > 0)) {
    rate = 48000;
    if (auto configured = env_get("AUDIO_SAMPLE_RATE")) {
      if (auto number = parse_number(*configured); number && *number > 0) rate = *number;
    }
  }
  return static_cast<int>(rate);
}

// Records `frames` mono 16-bit frames from `device`; the samples, or the error.
Result<std::vector<std::int16_t>> record_frames(int device, int rate, std::size_t frames,
                                                double seconds) {
  // Zero-initialised, so every field not set below stays null or zero.
  PaStreamParameters params{};
  params.device = device;
  params.channelCount = 1;
  params.sampleFormat = paInt16;
  {
    // The device info is read under the library lock, held only for this block, and only once the
    // library is initialised. Otherwise it counts as a query error.
    auto lock = engine::PortAudioLibrary::lock();
    const PaDeviceInfo* info = engine::PortAudioLibrary::initialized()
                                   ? Pa_GetDeviceInfo(static_cast<PaDeviceIndex>(device))
                                   : nullptr;
    if (!info) return Error{"Error querying device " + std::to_string(device)};
    params.suggestedLatency = info->defaultLowInputLatency;
  }
  // Declared before the stream, so the stream (and its audio thread) is gone first.
  Recording recording(frames);
  auto stream = engine::PortAudioStream::open(&params, nullptr, rate, paFramesPerBufferUnspecified,
                                              record_callback, &recording);
  if (!stream) return Error{stream.error()};
  if (auto started = stream->start(); !started) return Error{started.error()};

  // The deadline is the recording length plus the grace: a 1-second probe waits at most about 6
  // seconds, polling every 10 ms.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds)) +
                        kRecordingGrace;
  while (recording.filled.load(std::memory_order_acquire) < frames &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // This is checked again after the loop because the loop also ends at the deadline. The stream is
  // aborted and closed either way, with both results ignored.
  const bool complete = recording.filled.load(std::memory_order_acquire) >= frames;
  (void)stream->abort();
  (void)stream->close();
  if (!complete) return Error{"The microphone delivered no audio in time"};
  return std::move(recording.samples);
}

}  // namespace

// Holds the listing by reference, so the listing must outlive the service.
AudioDeviceService::AudioDeviceService(engine::DeviceListing& devices, std::string platform)
    : devices_(devices), platform_(std::move(platform)) {}

// A forced refresh replaces the cached payload, so later unforced calls in the same request reuse
// the fresh one.
json AudioDeviceService::payload(RequestContext& request, bool force_refresh) {
  if (request.audio_devices && !force_refresh) return *request.audio_devices;
  request.audio_devices = payload(force_refresh);
  return *request.audio_devices;
}

// A failed read is turned into an exception so that one catch handles it together with anything
// build_audio_devices_payload throws.
json AudioDeviceService::payload(bool force_refresh) {
  try {
    auto devices = devices_.read(force_refresh);
    if (!devices) throw std::runtime_error(devices.error());
    auto built = build_audio_devices_payload(*devices, platform_);
    for (const auto& line : built.log_lines) console_line(line);
    return std::move(built.payload);
  } catch (const std::exception& error) {
    console_line(std::string("AUDIO DEVICES ERROR: ") + error.what());
    return empty_audio_devices_payload(platform_);
  }
}

// The device list comes from PortAudio directly rather than from devices_, so the chosen id is an
// index PortAudio can open.
ApiResponse AudioDeviceService::probe_input_level(double seconds) const {
  // Recording needs the library here, and the ids of its own list.
  auto library = engine::PortAudioLibrary::acquire();
  if (!library) return json_error(kNoAudioLibrary, 500);
  auto devices = engine::read_portaudio_devices();
  if (!devices) return json_error(devices.error(), 500);
  auto input = get_system_default_input_id(*devices);
  if (!input) return json_error(kNoMicrophone, 404);
  const auto& device = devices->devices[*input];

  const int rate = probe_sample_rate(device.default_sample_rate);
  // floor(rate × seconds), but at least one frame: 48000 × 0.25 gives 12000 and 44100 × 1 gives
  // 44100.
  const auto frames =
      static_cast<std::size_t>(std::max(1.0, std::floor(static_cast<double>(rate) * seconds)));
  auto samples = record_frames(*input, rate, frames, seconds);
  if (!samples) return json_error(samples.error(), 500);
  const auto level = measure_input_level(samples->data(), samples->size());
  return json_response({{"ok", true},
                        {"inputDeviceId", *input},
                        {"inputDeviceName", device.name},
                        {"sampleRate", rate},
                        {"seconds", seconds},
                        {"peak", level.peak},
                        {"rms", level.rms},
                        {"hasSignal", level.has_signal}});
}

}  // namespace talvane::api
