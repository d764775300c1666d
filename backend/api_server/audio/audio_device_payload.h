#pragma once
// What the interface is told about the audio devices: the microphones and speakers, which belong
// to the virtual cable, which are the system defaults, whether the cable is installed, and how
// loud the microphone is. Pure rules over a device list; the platform is an argument, so the
// rules of every platform test on any machine.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/engine/audio/audio_devices.h"

namespace talvane::api {

// A device whose lower-cased name contains one of these belongs to the virtual cable.
inline constexpr std::array<std::string_view, 8> kVirtualAudioKeywords = {
    "vb-audio",    "vb audio",    "vb-cable", "vb cable", "virtual cable", "virtual audio cable",
    "cable input", "cable output"};
// On Windows the cable shows up as two endpoint devices named with the same words.
inline constexpr std::array<std::string_view, 8> kWindowsVbCableKeywords = kVirtualAudioKeywords;

// "windows", "macos" or "linux": the platform this program was built for.
std::string current_platform_name();
bool is_windows_platform(std::string_view platform);

bool is_virtual_audio_name(std::string_view name);

// The system default input when it is in the list, has an input channel and is not virtual.
std::optional<int> get_system_default_input_id(const engine::DeviceSnapshot& devices);
// The system default output when it is in the list and has an output channel (virtual or not).
std::optional<int> get_system_default_output_id(const engine::DeviceSnapshot& devices);

struct AudioDevicesPayload {
  nlohmann::json payload;
  std::vector<std::string> log_lines;  // the console lines the detection prints, in order
};

// The device payload of `devices` on `platform`.
AudioDevicesPayload build_audio_devices_payload(const engine::DeviceSnapshot& devices,
                                                std::string_view platform);
// The payload when the devices cannot be read: no entries, false flags, null selections.
nlohmann::json empty_audio_devices_payload(std::string_view platform);

// {"scenario", "virtualAudioInstalled", "devicesReady", "hasMicrophone", "hasSpeaker"}
nlohmann::json get_onboarding_status(const nlohmann::json& devices);

// The input-level probe's duration, clamped to 0.25 .. 3.0 seconds; none for a value that is not
// a number.
std::optional<double> clamp_probe_seconds(std::string_view text);

struct InputLevel {
  int peak = 0;             // largest absolute sample, 0 .. 32768
  double rms = 0;           // root mean square of the samples
  bool has_signal = false;  // peak above 250
};
InputLevel measure_input_level(const std::int16_t* samples, std::size_t count);

}  // namespace talvane::api
