/*
 * Turns the server's list into named devices and those into ALSA configuration text.
 * present_sound_server skips monitors and merges a sink and a source of the same presented name
 * into one entry; sound_server_alsa_config writes one asym PCM per entry, in order, then a last
 * fixed PCM.
 */
#include "backend/engine/audio/sound_server_alsa.h"

#include <algorithm>

namespace talvane::engine {
namespace {

// A double-quoted ALSA configuration string.
std::string quoted(const std::string& text) {
  // Escapes quotes and backslashes and turns control characters into spaces, so a name can neither
  // end the string nor break the line: Card "A" becomes "Card \"A\"".
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

SoundServerPresentation present_sound_server(const SoundServerDevices& server) {
  const std::vector<std::string> names = sound_server_device_names(server.devices);
  SoundServerPresentation presentation;
  // Finds an entry by name or appends one, so entries keep first-seen order; the reference is used
  // before the next append can move the vector.
  auto presented = [&](const std::string& name) -> PresentedDevice& {
    auto found = std::find_if(presentation.devices.begin(), presentation.devices.end(),
                              [&](const PresentedDevice& d) { return d.name == name; });
    if (found != presentation.devices.end()) return *found;
    return presentation.devices.emplace_back(PresentedDevice{name, std::nullopt, std::nullopt});
  };
  for (std::size_t i = 0; i < server.devices.size(); ++i) {
    const SoundServerDevice& device = server.devices[i];
    if (device.is_monitor) continue;
    // names runs parallel to server.devices, monitors included, so the index i picks the name.
    const std::string& name = names[i];
    PresentedDevice& entry = presented(name);
    (device.is_sink ? entry.sink : entry.source) = device.name;
    // Defaults match the server's device name; a monitor default never matches because monitors
    // are skipped above.
    if (device.is_sink && device.name == server.default_sink) presentation.default_output = name;
    if (!device.is_sink && device.name == server.default_source) {
      presentation.default_input = name;
    }
  }
  return presentation;
}

std::string sound_server_alsa_config(const SoundServerPresentation& presentation) {
  std::string text =
      "# The sound server's devices, written by talvane-api at every start of its audio "
      "library.\n";
  for (const auto& device : presentation.devices) {
    text += "pcm." + quoted(device.name) + " {\n  type asym\n";
    if (device.sink) text += "  playback.pcm { type pulse device " + quoted(*device.sink) + " }\n";
    if (device.source) {
      text += "  capture.pcm { type pulse device " + quoted(*device.source) + " }\n";
    }
    text += "}\n";
  }
  // PortAudio 19.6 asserts when every PCM it lists opens; this one never does.
  text += "pcm.talvane_unopenable { type hw card 99 }\n";
  return text;
}

}  // namespace talvane::engine
