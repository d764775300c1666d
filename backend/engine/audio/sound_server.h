#pragma once
// The sound server's (PulseAudio's, or PipeWire's pulse server's) sources, sinks and defaults,
// read through libpulse. PortAudio's ALSA layer sees the whole server as one device; this is the
// list it cannot see.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/sound_server_names.h"

namespace talvane::engine {

struct SoundServerDevices {
  std::vector<SoundServerDevice> devices;  // sources, then sinks, in the server's order
  std::string default_source;
  std::string default_sink;
};

// The list, or none when no server answers within `timeout`. Never starts a server.
std::optional<SoundServerDevices> read_sound_server_devices(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));

}  // namespace talvane::engine
