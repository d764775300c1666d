/*
 * Finds an output device and plays 16-bit interleaved audio on it through PortAudio's blocking
 * stream API. query_output_device and AudioOutput::open both go through resolve_output, which
 * holds the library and a device snapshot while a device reference becomes an index. open returns
 * a stream that is already started. write pushes frames in pieces sized to the room the device
 * reports, abort can end that loop from another thread, and finish then stops or aborts the stream
 * and closes it.
 */
#include "backend/engine/speech/audio_output.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/text.h"
#include "backend/engine/audio/audio_devices.h"

namespace talvane::engine {

namespace {

// How long a writer sleeps while the device buffer is full: well under one device period.
constexpr auto kRoomPoll = std::chrono::milliseconds(2);
// A device that has taken no frame for this long is gone (an unplugged device's position can
// stand still without an error): many times the longest buffer a stream is opened with, and
// longer than a sound server starved on a loaded machine keeps a stream waiting.
constexpr auto kStallLimit = std::chrono::seconds(5);

// An integer reference is returned as given. A name is tried first as an exact match among devices
// with output channels, then as a case-insensitive substring that must hit exactly one device. For
// example, "usb" against "USB Audio" and "USB Headset" gives the more-than-one error.
Result<int> resolve_output_index(const DeviceSnapshot& snapshot,
                                 const std::optional<DeviceRef>& device) {
  // The list's default: PortAudio's, or with a sound server its default sink (PortAudio's own
  // would be ALSA's "default", which goes around the server's device list).
  if (!device) {
    if (!snapshot.default_output) return Error{"There is no default output device"};
    return *snapshot.default_output;
  }
  if (const int* index = std::get_if<int>(&*device)) return *index;
  const std::string& name = std::get<std::string>(*device);
  const auto& list = snapshot.devices;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].max_output_channels > 0 && list[i].name == name) return static_cast<int>(i);
  }
  std::optional<int> found;
  const std::string wanted = ascii_lower(name);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].max_output_channels > 0 &&
        ascii_lower(list[i].name).find(wanted) != std::string::npos) {
      if (found) return Error{"More than one output device matches " + name};
      found = static_cast<int>(i);
    }
  }
  if (!found) return Error{"No output device matches " + name};
  return *found;
}

struct ResolvedOutput {
  PortAudioLibrary library;  // keeps the list valid while it is used
  DeviceSnapshot snapshot;
  int index = -1;
};

Result<ResolvedOutput> resolve_output(const std::optional<DeviceRef>& device) {
  auto library = PortAudioLibrary::acquire();
  if (!library) return Error{library.error()};
  auto snapshot = read_portaudio_devices();
  if (!snapshot) return Error{snapshot.error()};
  auto index = resolve_output_index(*snapshot, device);
  if (!index) return Error{index.error()};
  return ResolvedOutput{std::move(*library), std::move(*snapshot), *index};
}

}  // namespace

Result<OutputDeviceInfo> query_output_device(const std::optional<DeviceRef>& device) {
  auto resolved = resolve_output(device);
  if (!resolved) return Error{resolved.error()};
  const DeviceSnapshot& snapshot = resolved->snapshot;
  const int index = resolved->index;
  auto description = describe_device(snapshot, index);
  if (!description) return Error{description.error()};
  const AudioDevice& found = snapshot.devices[static_cast<std::size_t>(index)];
  OutputDeviceInfo info;
  info.index = index;
  // A non-positive default rate is reported as 48000 Hz. A device with one output channel gets 1,
  // and any device with two or more gets 2, so a 6-channel device is used as stereo.
  info.sample_rate =
      found.default_sample_rate > 0 ? static_cast<int>(found.default_sample_rate) : 48000;
  info.channels = found.max_output_channels >= 2 ? 2 : 1;
  info.description = *description;
  return info;
}

Result<std::unique_ptr<AudioOutput>> AudioOutput::open(const std::optional<DeviceRef>& device,
                                                       int sample_rate, int channels) {
  auto resolved = resolve_output(device);
  if (!resolved) return Error{resolved.error()};
  const int index = resolved->index;
  PaStreamParameters output{};
  output.device = index;
  output.channelCount = channels;
  output.sampleFormat = paInt16;
  {
    // The library lock is held only for the device lookup, not while the stream is opened or
    // started.
    auto lock = PortAudioLibrary::lock();
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (!info) return Error{"Output device " + std::to_string(index) + " is not available"};
    output.suggestedLatency = info->defaultLowOutputLatency;
  }
  // The stream has no input parameters and no callback, so it is driven by blocking writes.
  auto stream = PortAudioStream::open(nullptr, &output, sample_rate, paFramesPerBufferUnspecified,
                                      nullptr, nullptr);
  if (!stream) return Error{stream.error()};
  if (auto started = stream->start(); !started) return Error{started.error()};
  return std::unique_ptr<AudioOutput>(new AudioOutput(std::move(*stream), channels));
}

Status AudioOutput::write(std::span<const std::int16_t> interleaved) {
  const auto channels = static_cast<std::size_t>(channels_);
  // Only whole frames are counted: with 2 channels, 5 samples give 2 frames.
  std::size_t frames_left = interleaved.size() / channels;
  const std::int16_t* next = interleaved.data();
  auto last_progress = std::chrono::steady_clock::now();
  while (frames_left > 0) {
    // The flag is checked on every pass, so an abort from another thread ends the loop at its next
    // room check.
    if (aborted_) return Error{"Playback was stopped"};
    auto room = stream_.write_available();
    if (!room) return Error{room.error()};
    const auto count = std::min<std::size_t>(frames_left, static_cast<std::size_t>(*room));
    // The stall clock advances only while the device takes nothing, because every write resets
    // last_progress. A slow but moving device therefore does not trip it.
    if (count == 0) {
      if (std::chrono::steady_clock::now() - last_progress > kStallLimit) {
        return Error{"The output device stopped playing"};
      }
      std::this_thread::sleep_for(kRoomPoll);
      continue;
    }
    last_progress = std::chrono::steady_clock::now();
    if (auto written = stream_.write(next, static_cast<unsigned long>(count)); !written) {
      return written;
    }
    // The pointer advances by samples, not frames: 100 stereo frames move it 200 samples.
    next += count * channels;
    frames_left -= count;
  }
  return ok_status();
}

Status AudioOutput::finish() {
  // The stream is closed whether or not stopping succeeded, and a stop error is reported ahead of
  // a close error.
  Status stopped = aborted_ ? stream_.abort() : stream_.stop();
  Status closed = stream_.close();
  if (!stopped) return stopped;
  return closed;
}

Status AudioOutput::abort() {
  // The flag is set before the stream is aborted, so a concurrent write sees it and finish takes
  // the abort path.
  aborted_ = true;
  return stream_.abort();
}

}  // namespace talvane::engine
