#pragma once
// How a sound server's (PulseAudio's, or PipeWire's pulse server's) devices are named to the user,
// one rule for the backend's device list and the shell's audio report: a device goes by its
// description, as the desktop's sound settings show it; two devices of one direction with the same
// description are told apart by their server names in brackets. Monitor sources only repeat a
// sink's output, so they are no microphones and are not offered at all.

#include <string>
#include <vector>

namespace talvane {

struct SoundServerDevice {
  std::string name;  // the server's own name, e.g. "alsa_output.pci-0000_00_1f.3.analog-stereo"
  std::string description;  // what the desktop shows, e.g. "Built-in Audio Analog Stereo"
  bool is_sink = false;     // else a source
  bool is_monitor = false;  // a source that only repeats a sink's output
};

// The name each of `devices` is shown under, in their order; empty for a monitor source.
std::vector<std::string> sound_server_device_names(const std::vector<SoundServerDevice>& devices);

}  // namespace talvane
