#pragma once
// How the sound server's devices become PortAudio devices: each becomes a named PCM of ALSA's
// pulse plugin in an ALSA configuration file of ours, which PortAudio then lists under that name.
//
// Devices are named as common/sound_server_names.h says (monitor sources are left out); a sink and
// a source of the same name (a sound card's output and input) are one device with both directions.

#include <optional>
#include <string>
#include <vector>

#include "backend/engine/audio/sound_server.h"

namespace talvane::engine {

struct PresentedDevice {
  std::string name;                   // what PortAudio lists, and what the user sees
  std::optional<std::string> sink;    // the server device played into
  std::optional<std::string> source;  // the server device recorded from
  bool operator==(const PresentedDevice&) const = default;
};

struct SoundServerPresentation {
  std::vector<PresentedDevice> devices;
  std::optional<std::string> default_input;   // the presented name of the server's default source
  std::optional<std::string> default_output;  // and of its default sink
  bool operator==(const SoundServerPresentation&) const = default;
};

SoundServerPresentation present_sound_server(const SoundServerDevices& server);

// The ALSA configuration that defines the presented devices: one input-only, output-only or
// two-way PCM per device.
std::string sound_server_alsa_config(const SoundServerPresentation& presentation);

}  // namespace talvane::engine
