/*
 * Turns an engine device snapshot into the audio-devices payload the interface reads, plus log
 * lines about virtual audio detection. Each device's id is its index in the snapshot, and virtual
 * devices are found by name keywords. On Windows, cable devices are split into a recording side
 * and a playback side, and finding both decides virtualAudioInstalled. The module also builds the
 * empty payload of the same shape, the onboarding status, the clamped probe duration and the level
 * of a block of 16-bit samples.
 */
#include "backend/api_server/audio/audio_device_payload.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/env.h"
#include "common/text.h"

namespace talvane::api {
namespace {

using nlohmann::json;

bool contains_any(std::string_view name, const std::array<std::string_view, 8>& words) {
  // The name is lowered before matching, so only keywords written in lower case can match.
  std::string lowered = ascii_lower(name);
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
    return lowered.find(word) != std::string::npos;
  });
}

bool contains(std::string_view name, std::string_view word) {
  return ascii_lower(name).find(word) != std::string::npos;
}

bool in_list(const engine::DeviceSnapshot& devices, int index) {
  // A default index counts only when it is non-negative and below the device count.
  return index >= 0 && static_cast<std::size_t>(index) < devices.devices.size();
}

std::string python_bool(bool value) {
  return value ? "True" : "False";
}

// ['CABLE Output (VB-Audio Virtual Cable)', 'Other']
std::string name_list_text(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += "'" + names[i] + "'";
  }
  return text + "]";
}

std::string virtual_line(const std::string& name, int id, bool installed) {
  return "virtual_audio_detected virtual_audio_device_name='" + name +
         "' virtual_audio_device_id=" + std::to_string(id) +
         " virtual_audio_installed=" + python_bool(installed);
}

}  // namespace

std::string current_platform_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

bool is_windows_platform(std::string_view platform) {
  return platform == "windows";
}

bool is_virtual_audio_name(std::string_view name) {
  return contains_any(name, kVirtualAudioKeywords);
}

std::optional<int> get_system_default_input_id(const engine::DeviceSnapshot& devices) {
  if (!devices.default_input || !in_list(devices, *devices.default_input)) return std::nullopt;
  const auto& device = devices.devices[*devices.default_input];
  // A default input with no input channels, or one that looks like virtual audio, is not offered
  // as the selection.
  if (device.max_input_channels < 1 || is_virtual_audio_name(device.name)) return std::nullopt;
  return devices.default_input;
}

std::optional<int> get_system_default_output_id(const engine::DeviceSnapshot& devices) {
  if (!devices.default_output || !in_list(devices, *devices.default_output)) return std::nullopt;
  // Unlike the input side, a virtual default output stays selectable.
  if (devices.devices[*devices.default_output].max_output_channels < 1) return std::nullopt;
  return devices.default_output;
}

AudioDevicesPayload build_audio_devices_payload(const engine::DeviceSnapshot& devices,
                                                std::string_view platform) {
  const bool windows = is_windows_platform(platform);
  const auto selected_input = get_system_default_input_id(devices);
  const auto selected_output = get_system_default_output_id(devices);

  json microphones = json::array();
  json speakers = json::array();
  std::vector<std::string> virtual_input_names;
  std::vector<std::string> virtual_output_names;
  bool any_virtual_name = false;
  for (std::size_t i = 0; i < devices.devices.size(); ++i) {
    const auto& device = devices.devices[i];
    const int id = static_cast<int>(i);
    const bool has_input = device.max_input_channels > 0;
    const bool has_output = device.max_output_channels > 0;
    bool is_virtual = is_virtual_audio_name(device.name);
    any_virtual_name = any_virtual_name || is_virtual;

    // The cable's "Output" side is what a program records from, its "Input" side what it plays
    // into.
    bool cable_input = false;
    bool cable_output = false;
    // Only on Windows can cable keywords mark a device virtual beyond the general keyword check,
    // and only on a side where it has channels.
    if (windows && contains_any(device.name, kWindowsVbCableKeywords)) {
      if (contains(device.name, "cable output")) {
        cable_input = has_input;
      } else if (contains(device.name, "cable input")) {
        cable_output = has_output;
      } else {
        // A cable device that names neither side counts for both, each only where it has those
        // channels.
        cable_input = has_input;
        cable_output = has_output;
      }
      is_virtual = is_virtual || cable_input || cable_output;
    }

    if (has_input) {
      const bool selected = selected_input == id;
      // Virtual microphones are listed but disabled, and selected and isSystemDefault carry the
      // same flag.
      microphones.push_back({{"id", id},
                             {"name", device.name},
                             {"isVirtual", is_virtual},
                             {"disabled", is_virtual},
                             {"selected", selected},
                             {"isSystemDefault", selected}});
      if (cable_input) virtual_input_names.push_back(device.name);
    }
    if (has_output) {
      // Speakers are never disabled, virtual or not.
      speakers.push_back({{"id", id},
                          {"name", device.name},
                          {"isVirtual", is_virtual},
                          {"disabled", false},
                          {"selected", selected_output == id}});
      if (cable_output) virtual_output_names.push_back(device.name);
    }
  }

  // On Windows both a recording side and a playback side must be found. Elsewhere any virtual name
  // counts, even on a device with no channels.
  const bool installed =
      windows ? !virtual_input_names.empty() && !virtual_output_names.empty() : any_virtual_name;

  AudioDevicesPayload result;
  if (windows) {
    const std::string fields =
        " desktop_detection=unknown virtual_audio_installed=" + python_bool(installed) +
        " virtual_input_names=" + name_list_text(virtual_input_names) +
        " virtual_output_names=" + name_list_text(virtual_output_names) +
        " device_count=" + std::to_string(devices.devices.size());
    result.log_lines.push_back("windows_virtual_audio_detection" + fields +
                               " detection_result=" + python_bool(installed));
    // Exactly one side found adds the mismatch line. For example, a lone device matching "cable
    // output" with input channels fills only virtual_input_names, so installed is false and both
    // lines are logged.
    if (virtual_input_names.empty() != virtual_output_names.empty()) {
      result.log_lines.push_back("windows_virtual_audio_detection_mismatch" + fields +
                                 " detection_result=partial_endpoint");
    }
  }
  bool any_virtual_entry = false;
  // A device that is virtual on both sides appears in both lists and so gets two detection lines.
  for (const json* list : {&microphones, &speakers}) {
    for (const auto& entry : *list) {
      if (!entry["isVirtual"].get<bool>()) continue;
      any_virtual_entry = true;
      result.log_lines.push_back(
          virtual_line(entry["name"].get<std::string>(), entry["id"].get<int>(), installed));
    }
  }
  // With no virtual entry, a single line with an empty name and id -1 still reports the installed
  // flag.
  if (!any_virtual_entry) result.log_lines.push_back(virtual_line("", -1, installed));

  auto id_or_null = [](const std::optional<int>& id) { return id ? json(*id) : json(nullptr); };
  result.payload = {{"microphones", microphones},
                    {"speakers", speakers},
                    {"hasMicrophone", !microphones.empty()},
                    {"hasSpeaker", !speakers.empty()},
                    {"virtualAudioInstalled", installed},
                    {"selectedInputDeviceId", id_or_null(selected_input)},
                    {"selectedOutputDeviceId", id_or_null(selected_output)}};
  if (windows) {
    result.payload["virtualInputNames"] = virtual_input_names;
    result.payload["virtualOutputNames"] = virtual_output_names;
    result.payload["virtualAudioDiagnostics"] = {{"backendDetected", installed},
                                                 {"deviceCount", devices.devices.size()},
                                                 {"platform", platform}};
  }
  return result;
}

// Same keys as build_audio_devices_payload with no devices, including the Windows-only members.
json empty_audio_devices_payload(std::string_view platform) {
  json payload = {{"microphones", json::array()},     {"speakers", json::array()},
                  {"hasMicrophone", false},           {"hasSpeaker", false},
                  {"virtualAudioInstalled", false},   {"selectedInputDeviceId", nullptr},
                  {"selectedOutputDeviceId", nullptr}};
  if (is_windows_platform(platform)) {
    payload["virtualInputNames"] = json::array();
    payload["virtualOutputNames"] = json::array();
    payload["virtualAudioDiagnostics"] = {
        {"backendDetected", false}, {"deviceCount", 0}, {"platform", platform}};
  }
  return payload;
}

json get_onboarding_status(const json& devices) {
  const bool installed = devices.value("virtualAudioInstalled", false);
  // devicesReady is always true here, and a payload missing any of the flags reads that flag as
  // false.
  return {{"scenario", installed ? "ready" : "not_ready"},
          {"virtualAudioInstalled", installed},
          {"devicesReady", true},
          {"hasMicrophone", devices.value("hasMicrophone", false)},
          {"hasSpeaker", devices.value("hasSpeaker", false)}};
}

std::optional<double> clamp_probe_seconds(std::string_view text) {
  // Infinities are numbers here and clamp like any other; NaN is not.
  std::string trimmed = ascii_lower(trim(text));
  std::optional<double> value;
  // Spelled-out infinities are mapped by hand and then clamp to the ends: "inf" gives 3.0 and
  // "-inf" gives 0.25.
  if (trimmed == "inf" || trimmed == "+inf" || trimmed == "infinity") {
    value = HUGE_VAL;
  } else if (trimmed == "-inf" || trimmed == "-infinity") {
    value = -HUGE_VAL;
  } else {
    value = parse_number(trimmed);
  }
  if (!value) return std::nullopt;
  // Finite values clamp to 0.25 through 3.0, so "10" gives 3.0 and "0.1" gives 0.25; text that
  // yields no number gives nullopt.
  return std::clamp(*value, 0.25, 3.0);
}

InputLevel measure_input_level(const std::int16_t* samples, std::size_t count) {
  InputLevel level;
  // An empty block returns the default-constructed level, which also avoids dividing by zero
  // below.
  if (count == 0) return level;
  double sum_of_squares = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int sample = samples[i];
    // Samples are widened to int first, so the absolute value of -32768 fits.
    level.peak = std::max(level.peak, std::abs(sample));
    sum_of_squares += static_cast<double>(sample) * sample;
  }
  level.rms = std::sqrt(sum_of_squares / static_cast<double>(count));
  // For example, {300, -400} gives peak 400 and rms sqrt((90000 + 160000) / 2), about 353.6. It
  // counts as signal because the peak exceeds 250.
  level.has_signal = level.peak > 250;
  return level;
}

}  // namespace talvane::api
