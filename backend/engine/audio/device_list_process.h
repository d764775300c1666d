#pragma once
// The audio library's device list read in a short-lived child process, so that the sound
// system's plugins it loads (tens of megabytes of ALSA, PulseAudio and JACK code) never stay in
// the service. The child is this same program started with kListAudioDevicesFlag: it starts the
// library, prints the list as JSON on standard output and exits. It inherits the environment, so
// it reads the same configuration a start of the library in the service would read.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "backend/engine/audio/audio_devices.h"
#include "common/result.h"

namespace talvane::engine {

inline constexpr char kListAudioDevicesFlag[] = "--list-audio-devices";

// {"devices": [{"name", "inputs", "outputs", "rate"}...], "defaultInput", "defaultOutput"}, the
// defaults null when the library has none.
std::string device_snapshot_json(const DeviceSnapshot& snapshot);
// The snapshot back; an error for text that is not such a document or names a default outside
// the list.
Result<DeviceSnapshot> parse_device_snapshot(std::string_view text);

// The child's whole work: the library's own list on standard output (anything the sound system
// prints goes to standard error). Exit status 0, or 1 with the error on standard error.
int print_portaudio_devices();

// Runs `program` with kListAudioDevicesFlag and reads its list. A child that has not answered
// within `limit` is killed; its error output is the service's.
Result<DeviceSnapshot> list_devices_in_child(const std::filesystem::path& program,
                                             std::chrono::milliseconds limit);

}  // namespace talvane::engine
