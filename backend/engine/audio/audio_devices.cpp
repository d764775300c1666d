/*
 * Picks capture and playback devices from a snapshot of PortAudio's device list. The rules
 * (real-input test, default-input check, automatic, candidate and virtual-output choice, name
 * resolution) take a DeviceSnapshot, so their result depends only on its contents.
 * read_portaudio_devices builds the snapshot while holding PortAudioLibrary::lock() and, when a
 * sound server presentation exists, narrows it with sound_server_view. The argument-less wrappers
 * read a fresh snapshot on each call, print console lines for errors or choices, and apply a rule.
 * refresh_portaudio_devices calls PortAudioLibrary::refresh only when sound_server_devices_changed
 * reports a change.
 */
#include "backend/engine/audio/audio_devices.h"

#include <portaudio.h>

#include <algorithm>
#include <cstdio>
#include <variant>

#include "common/console.h"
#include "common/text.h"
#include "backend/engine/audio/portaudio_library.h"
#include "backend/engine/audio/sound_server_devices.h"

namespace talvane::engine {
namespace {

// Bounds check for an id: negative ids, such as -1, fall outside the list.
bool in_list(const DeviceSnapshot& snapshot, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < snapshot.devices.size();
}

std::string format_rate(double rate) {
  char text[32];
  // One decimal, so 44100 prints as "44100.0".
  std::snprintf(text, sizeof text, "%.1f", rate);
  return text;
}

}  // namespace

bool is_virtual_device_name(std::string_view name) {
  std::string lowered = ascii_lower(name);
  // Substring match on the lower-cased name, e.g. "My VB-CABLE A" contains "vb-cable"; an empty
  // name matches no keyword.
  return std::any_of(
      kVirtualAudioKeywords.begin(), kVirtualAudioKeywords.end(),
      [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

bool is_real_input(const AudioDevice& device) {
  return device.max_input_channels > 0 && !is_virtual_device_name(device.name);
}

std::optional<int> system_default_input_index(const DeviceSnapshot& snapshot) {
  if (!snapshot.default_input) return std::nullopt;
  int index = *snapshot.default_input;
  // Bounds are checked before indexing; a virtual default such as the cable's capture side gives
  // none, and callers then fall back to the list.
  if (!in_list(snapshot, index) || !is_real_input(snapshot.devices[index])) return std::nullopt;
  return index;
}

std::optional<AutomaticInput> choose_automatic_input(const DeviceSnapshot& snapshot) {
  // is_system_default records which branch made the choice, and the console line reports it.
  if (auto index = system_default_input_index(snapshot)) return AutomaticInput{*index, true};
  for (std::size_t i = 0; i < snapshot.devices.size(); ++i) {
    if (is_real_input(snapshot.devices[i])) return AutomaticInput{static_cast<int>(i), false};
  }
  return std::nullopt;
}

std::optional<int> choose_virtual_output(const DeviceSnapshot& snapshot) {
  for (std::size_t i = 0; i < snapshot.devices.size(); ++i) {
    const AudioDevice& device = snapshot.devices[i];
    // The first match in list order wins; a virtual device that has only input channels is passed
    // over.
    if (device.max_output_channels >= 1 && is_virtual_device_name(device.name)) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

std::vector<int> input_device_candidates(const DeviceSnapshot& snapshot,
                                         const std::optional<DeviceRef>& preferred) {
  std::vector<int> candidates;
  // The linear search drops repeats and keeps each id at the position where it was first added.
  auto add = [&](int index) {
    if (std::find(candidates.begin(), candidates.end(), index) == candidates.end()) {
      candidates.push_back(index);
    }
  };
  if (auto index = system_default_input_index(snapshot)) add(*index);
  if (preferred) {
    // A preferred name is not resolved here; only an id counts, and only when it is in range and a
    // real input.
    if (const int* index = std::get_if<int>(&*preferred)) {
      if (in_list(snapshot, *index) && is_real_input(snapshot.devices[*index])) add(*index);
    }
  }
  for (std::size_t i = 0; i < snapshot.devices.size(); ++i) {
    if (is_real_input(snapshot.devices[i])) add(static_cast<int>(i));
  }
  return candidates;
}

Result<int> resolve_input_device(const DeviceSnapshot& snapshot, const DeviceRef& device) {
  // An id is returned unchecked, even when it is outside the list or not an input.
  if (const int* index = std::get_if<int>(&device)) return *index;
  const std::string& wanted = std::get<std::string>(device);
  std::vector<int> exact;
  std::vector<int> partial;
  std::string wanted_lower = ascii_lower(wanted);
  for (std::size_t i = 0; i < snapshot.devices.size(); ++i) {
    const AudioDevice& d = snapshot.devices[i];
    // Output-only devices never match, so a name found only on an output gives the "No input
    // device" error.
    if (d.max_input_channels <= 0) continue;
    if (d.name == wanted) exact.push_back(static_cast<int>(i));
    // Every exact match is also a partial match, because a lower-cased name contains itself.
    if (ascii_lower(d.name).find(wanted_lower) != std::string::npos) {
      partial.push_back(static_cast<int>(i));
    }
  }
  // With inputs "USB Mic" and "USB Mic Pro", "USB Mic" has one exact match and wins although it is
  // part of both names; two devices with the same exact name fall through to the ambiguity error.
  if (exact.size() == 1) return exact.front();
  if (partial.size() == 1) return partial.front();
  if (partial.empty()) return Error{"No input device matching '" + wanted + "'"};
  return Error{"Multiple input devices found for '" + wanted + "'"};
}

Result<std::string> describe_device(const DeviceSnapshot& snapshot, int index) {
  // An out-of-range id gives an error instead of indexing past the vector.
  if (!in_list(snapshot, index)) return Error{"Error querying device " + std::to_string(index)};
  const AudioDevice& d = snapshot.devices[index];
  return "name='" + d.name + "' index=" + std::to_string(index) +
         " max_input_channels=" + std::to_string(d.max_input_channels) +
         " max_output_channels=" + std::to_string(d.max_output_channels) +
         " default_samplerate=" + format_rate(d.default_sample_rate);
}

std::string device_ref_text(const DeviceRef& device) {
  if (const int* index = std::get_if<int>(&device)) return std::to_string(*index);
  return std::get<std::string>(device);
}

DeviceSnapshot sound_server_view(DeviceSnapshot snapshot,
                                 const SoundServerPresentation& presentation) {
  // Defaults are looked up by name; the first device with that name wins, and a name absent from
  // the list leaves the default empty.
  auto index_of = [&](const std::optional<std::string>& name) -> std::optional<int> {
    if (!name) return std::nullopt;
    for (std::size_t i = 0; i < snapshot.devices.size(); ++i) {
      if (snapshot.devices[i].name == *name) return static_cast<int>(i);
    }
    return std::nullopt;
  };
  // Devices outside the presentation keep their place with zero channels instead of being removed,
  // so ids stay equal to PortAudio's positions while the rules no longer treat those devices as
  // inputs or outputs.
  for (AudioDevice& device : snapshot.devices) {
    const bool presented =
        std::any_of(presentation.devices.begin(), presentation.devices.end(),
                    [&](const PresentedDevice& p) { return p.name == device.name; });
    if (!presented) {
      device.max_input_channels = 0;
      device.max_output_channels = 0;
    }
  }
  // The library's own defaults are replaced, even by none when the presentation names no default.
  snapshot.default_input = index_of(presentation.default_input);
  snapshot.default_output = index_of(presentation.default_output);
  return snapshot;
}

// --- On PortAudio ---

Result<DeviceSnapshot> read_portaudio_devices() {
  auto library = PortAudioLibrary::acquire();
  if (!library) return Error{library.error()};
  auto lock = PortAudioLibrary::lock();
  // A refresh between acquire and lock may have failed to bring the library back.
  if (!PortAudioLibrary::initialized()) return Error{portaudio_error_text(paNotInitialized)};
  PaDeviceIndex count = Pa_GetDeviceCount();
  if (count < 0) return Error{portaudio_error_text(count)};
  DeviceSnapshot snapshot;
  snapshot.devices.reserve(static_cast<std::size_t>(count));
  // Ids are positions, so a device without info still takes a slot with an empty name and zero
  // channels, which keeps later ids aligned.
  for (PaDeviceIndex i = 0; i < count; ++i) {
    AudioDevice device;
    if (const PaDeviceInfo* info = Pa_GetDeviceInfo(i)) {
      device.name = info->name ? info->name : "";
      device.max_input_channels = info->maxInputChannels;
      device.max_output_channels = info->maxOutputChannels;
      device.default_sample_rate = info->defaultSampleRate;
    }
    snapshot.devices.push_back(std::move(device));
  }
  PaDeviceIndex default_input = Pa_GetDefaultInputDevice();
  // paNoDevice leaves the default unset.
  if (default_input != paNoDevice) snapshot.default_input = default_input;
  PaDeviceIndex default_output = Pa_GetDefaultOutputDevice();
  if (default_output != paNoDevice) snapshot.default_output = default_output;
  if (const auto& presentation = current_sound_server_presentation()) {
    return sound_server_view(std::move(snapshot), *presentation);
  }
  return snapshot;
}

std::optional<int> find_input_device_index_by_keywords() {
  auto snapshot = read_portaudio_devices();
  if (!snapshot) {
    console_line("AUTO INPUT PICK ERROR: " + snapshot.error());
    return std::nullopt;
  }
  auto choice = choose_automatic_input(*snapshot);
  if (!choice) return std::nullopt;
  console_line(std::string(choice->is_system_default ? "AUTO INPUT DEFAULT -> "
                                                     : "AUTO INPUT FALLBACK -> ") +
               std::to_string(choice->index));
  return choice->index;
}

std::optional<int> find_output_device_index_by_keywords() {
  auto snapshot = read_portaudio_devices();
  if (!snapshot) {
    console_line("AUTO OUTPUT PICK ERROR: " + snapshot.error());
    return std::nullopt;
  }
  // Unlike the input pick, this prints nothing on success.
  return choose_virtual_output(*snapshot);
}

std::optional<int> system_default_input_index() {
  auto snapshot = read_portaudio_devices();
  if (!snapshot) return std::nullopt;
  return system_default_input_index(*snapshot);
}

// Reads a fresh snapshot on each call; an unreadable list gives no candidates instead of an error.
std::vector<int> input_device_candidates(const std::optional<DeviceRef>& preferred) {
  auto snapshot = read_portaudio_devices();
  if (!snapshot) {
    console_line("INPUT CANDIDATE PICK ERROR: " + snapshot.error());
    return {};
  }
  return input_device_candidates(*snapshot, preferred);
}

Status refresh_portaudio_devices() {
  // A restart costs every device request 0.15 s and more; the server's list says whether one is
  // needed.
  if (!sound_server_devices_changed()) return ok_status();
  return PortAudioLibrary::refresh();
}

}  // namespace talvane::engine
