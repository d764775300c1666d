#pragma once
// Which audio device the engine captures from and which it plays into.
//
// The rules are pure functions over a snapshot of the device list, so they test without sound
// hardware; thin wrappers read the snapshot from PortAudio and print the console lines. The
// virtual cable's input side carries the translated voice back out, so it must never be taken for
// the user's microphone, not even when the system made it the default input.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "backend/engine/audio/sound_server_alsa.h"
#include "backend/engine/core/device_choice.h"
#include "backend/engine/core/settings.h"

namespace talvane::engine {

// A device as the audio library lists it; its id is its position in the list.
struct AudioDevice {
  std::string name;
  int max_input_channels = 0;
  int max_output_channels = 0;
  double default_sample_rate = 0;
  bool operator==(const AudioDevice&) const = default;
};

struct DeviceSnapshot {
  std::vector<AudioDevice> devices;
  // The library's default input device id, when it has one.
  std::optional<int> default_input;
  // The library's default output device id, when it has one.
  std::optional<int> default_output = std::nullopt;
  bool operator==(const DeviceSnapshot&) const = default;
};

// A device whose lower-cased name contains one of these is part of the virtual cable.
inline constexpr std::array<std::string_view, 7> kVirtualAudioKeywords = {
    "vb-audio", "vb audio", "vb-cable", "vb cable", "virtual cable", "cable input", "cable output"};

bool is_virtual_device_name(std::string_view name);
// More than zero input channels and not virtual.
bool is_real_input(const AudioDevice& device);

// --- Rules over a snapshot ---

// The library's default input when it is inside the list and a real input, else none.
std::optional<int> system_default_input_index(const DeviceSnapshot& snapshot);

struct AutomaticInput {
  int index = 0;
  bool is_system_default = false;  // else the first real input in list order
};
// The system default input when real, else the first real input, else none.
std::optional<AutomaticInput> choose_automatic_input(const DeviceSnapshot& snapshot);

// The first device with an output channel and a virtual name, else none.
std::optional<int> choose_virtual_output(const DeviceSnapshot& snapshot);

// Devices to try, in order, when the configured one fails to open: the system default input,
// then `preferred` when it is an id of a real input, then every real input in list order; each
// once.
std::vector<int> input_device_candidates(const DeviceSnapshot& snapshot,
                                         const std::optional<DeviceRef>& preferred);

// The id of an input device given by id or by name: a name matches exactly, else as a unique
// case-insensitive part of one input device's name. An id is taken as it stands.
Result<int> resolve_input_device(const DeviceSnapshot& snapshot, const DeviceRef& device);

// "name='Built-in Microphone' index=1 max_input_channels=1 ..." for the console; an error for an
// id outside the list.
Result<std::string> describe_device(const DeviceSnapshot& snapshot, int index);

// "3" or the device name, as the console shows a device.
std::string device_ref_text(const DeviceRef& device);

// The list as a sound server presents it: only the server's devices keep their channels (the
// others would go around the server: its whole-server "pulse" and "default", and hardware it
// holds), and the server's defaults are the defaults.
DeviceSnapshot sound_server_view(DeviceSnapshot snapshot,
                                 const SoundServerPresentation& presentation);

// --- The same rules on PortAudio's current list; each prints its console lines ---

Result<DeviceSnapshot> read_portaudio_devices();

// Prints "AUTO INPUT DEFAULT ->" or "AUTO INPUT FALLBACK ->" with the choice; on a listing error
// "AUTO INPUT PICK ERROR:" and none.
std::optional<int> find_input_device_index_by_keywords();
// The virtual cable's playback side for "call" mode; on a listing error prints
// "AUTO OUTPUT PICK ERROR:" and gives none.
std::optional<int> find_output_device_index_by_keywords();
// None as well when the list cannot be read.
std::optional<int> system_default_input_index();
// On a listing error prints "INPUT CANDIDATE PICK ERROR:" and gives none.
std::vector<int> input_device_candidates(const std::optional<DeviceRef>& preferred);
// Re-reads the device list (see PortAudioLibrary::refresh); with the sound server presented, only
// when its devices changed.
Status refresh_portaudio_devices();

// The engine settings' device choices, made on PortAudio's list.
class PortAudioDeviceChoice final : public DeviceChoice {
 public:
  std::optional<int> automatic_input() override { return find_input_device_index_by_keywords(); }
  std::optional<int> virtual_output() override { return find_output_device_index_by_keywords(); }
};

}  // namespace talvane::engine
