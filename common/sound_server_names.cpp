/*
 * Gives each sound-server device a display name: its description, or its server name when it has
 * none. Two non-monitor devices of the same direction that share that name both get their server
 * name in brackets. Monitor sources get an empty string, so the result stays index-aligned with
 * the input.
 */
#include "common/sound_server_names.h"

#include <map>
#include <utility>

namespace talvane {
namespace {

// An empty description falls back to the server name, so a device is never shown under an empty
// name.
std::string described_name(const SoundServerDevice& device) {
  return device.description.empty() ? device.name : device.description;
}

}  // namespace

std::vector<std::string> sound_server_device_names(const std::vector<SoundServerDevice>& devices) {
  // How many offered devices of each direction carry a description.
  std::map<std::pair<bool, std::string>, int> uses;
  for (const auto& device : devices) {
    if (!device.is_monitor) ++uses[{device.is_sink, described_name(device)}];
  }
  std::vector<std::string> names;
  names.reserve(devices.size());
  for (const auto& device : devices) {
    if (device.is_monitor) {
      names.emplace_back();
      continue;
    }
    std::string name = described_name(device);
    // The key includes the direction, so a sink and a source with the same description keep their
    // plain names. Two sinks both described "HDMI", named "a" and "b", become "HDMI (a)" and "HDMI
    // (b)".
    if (uses[{device.is_sink, name}] > 1) name += " (" + device.name + ")";
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace talvane
