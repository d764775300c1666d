/*
 * Saves the default input, output and system-output device UIDs to a JSON file and later restores
 * them. Each default is read as a device ID, then as that device's UID, so a later restore can
 * find the same device by UID. Restoring lists the devices, looks each saved UID up among them,
 * and sets it as the default. A saved UID whose device no longer exists is skipped. kKeys,
 * kSelectors and fields() are parallel arrays: index i pairs a JSON key, a selector and a struct
 * member.
 */
#include "desktop/audio/audio_defaults.h"

#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/bounded_json.h"

namespace talvane::desktop {
namespace {

// The selector's raw numeric value, in decimal, as the error messages show it.
std::string selector_text(AudioSelector selector) {
  return std::to_string(static_cast<uint32_t>(selector));
}

Error audio_error(const char* what, AudioSelector selector, int status) {
  return Error{std::string("CoreAudio ") + what + " failed for selector " +
               selector_text(selector) + ": " + std::to_string(status)};
}

constexpr std::array<const char*, 3> kKeys = {"input_uid", "output_uid", "system_output_uid"};
constexpr std::array<AudioSelector, 3> kSelectors = {AudioSelector::default_input,
                                                     AudioSelector::default_output,
                                                     AudioSelector::default_system_output};

// Pointers into the caller's struct, in kKeys order, so one loop can read or fill all three
// members.
std::array<std::optional<std::string>*, 3> fields(SavedMacAudioDefaults& saved) {
  return {&saved.input_uid, &saved.output_uid, &saved.system_output_uid};
}

// The device whose UID is exactly `uid`, or nothing when it is gone.
Result<std::optional<uint32_t>> find_device(AudioPlatform& audio, const std::string& uid) {
  // A failing count read is reported as a "size read" error before the list is fetched.
  auto count = audio.device_count();
  if (count.status != 0) return audio_error("size read", AudioSelector::devices, count.status);
  auto list = audio.devices();
  if (list.status != 0) return audio_error("vector read", AudioSelector::devices, list.status);
  for (uint32_t device : list.value) {
    auto device_uid = macos_audio_device_uid(audio, device);
    if (!device_uid) return Error{device_uid.error()};
    // Devices without a UID never match. The first device whose UID is exactly equal wins.
    if (device_uid->has_value() && **device_uid == uid) return std::optional<uint32_t>(device);
  }
  return std::optional<uint32_t>();
}

}  // namespace

std::string serialize_audio_defaults(const SavedMacAudioDefaults& saved) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // fields() needs a mutable struct, so it is given a copy of the const argument.
  auto copy = saved;
  auto values = fields(copy);
  for (size_t i = 0; i < kKeys.size(); ++i) {
    out[kKeys[i]] = values[i]->has_value() ? nlohmann::ordered_json(**values[i]) : nullptr;
  }
  // With the replace handler, a UID with invalid UTF-8 is written with replacement characters
  // instead of making dump throw.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<SavedMacAudioDefaults> parse_audio_defaults(std::string_view text) {
  auto document = parse_json_bounded(text);
  if (document.is_discarded()) return Error{"The saved audio defaults are not valid JSON"};
  if (!document.is_object()) return Error{"The saved audio defaults are not a JSON object"};

  // The parsed object keeps only the last of two equal keys, so duplicates are counted on a
  // second pass over the (already depth-checked) text.
  std::string duplicate;
  std::set<std::string> seen;
  nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event,
                                                nlohmann::json& parsed) {
    // Depth 1 covers keys of the top-level object only, so duplicates inside nested values are
    // allowed.
    if (event == nlohmann::json::parse_event_t::key && depth == 1) {
      auto key = parsed.get<std::string>();
      if (!seen.insert(key).second && duplicate.empty()) duplicate = key;
    }
    return true;
  };
  // Only the callback's side effect matters. With exceptions off, this second parse cannot throw,
  // and the text already parsed once above.
  [[maybe_unused]] auto rescanned = nlohmann::json::parse(text, watch, /*allow_exceptions=*/false);
  if (!duplicate.empty())
    return Error{"Duplicate key \"" + duplicate + "\" in saved audio defaults"};

  SavedMacAudioDefaults saved;
  auto values = fields(saved);
  for (size_t i = 0; i < kKeys.size(); ++i) {
    auto found = document.find(kKeys[i]);
    // A missing or null key leaves that optional empty, which restore later skips.
    if (found == document.end() || found->is_null()) continue;
    if (!found->is_string()) {
      return Error{std::string("\"") + kKeys[i] + "\" must be a string or null"};
    }
    *values[i] = found->get<std::string>();
  }
  return saved;
}

Result<std::optional<std::string>> macos_audio_device_uid(AudioPlatform& audio, uint32_t device) {
  auto uid = audio.device_uid(device);
  if (uid.status != 0) return audio_error("read", AudioSelector::device_uid, uid.status);
  return uid.value;
}

Result<std::optional<std::string>> macos_default_audio_uid(AudioPlatform& audio,
                                                           AudioSelector selector) {
  auto device = audio.default_device(selector);
  if (device.status != 0) return audio_error("read", selector, device.status);
  // Device ID 0 means no default of that kind, which is saved as null rather than treated as an
  // error.
  if (device.value == 0) return std::optional<std::string>();
  return macos_audio_device_uid(audio, device.value);
}

Status macos_save_audio_defaults(AudioPlatform& audio, const std::filesystem::path& path) {
  SavedMacAudioDefaults saved;
  auto values = fields(saved);
  for (size_t i = 0; i < kSelectors.size(); ++i) {
    auto uid = macos_default_audio_uid(audio, kSelectors[i]);
    if (!uid) return Error{uid.error()};
    *values[i] = *uid;
  }
  // The file is truncated, so a new save fully replaces an earlier one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Error{std::generic_category().message(errno)};
  out << serialize_audio_defaults(saved);
  // Closing before the check makes a failed final flush show up in the stream state.
  out.close();
  if (!out) return Error{std::generic_category().message(errno)};
  return ok_status();
}

Status macos_restore_audio_defaults(AudioPlatform& audio, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{std::generic_category().message(errno)};
  std::ostringstream text;
  text << in.rdbuf();
  auto saved = parse_audio_defaults(text.str());
  if (!saved) return Error{saved.error()};

  // Selectors are set in order and the first failure returns at once, so defaults set before it
  // stay set.
  auto values = fields(*saved);
  for (size_t i = 0; i < kSelectors.size(); ++i) {
    if (!values[i]->has_value()) continue;
    auto device = find_device(audio, **values[i]);
    if (!device) return Error{device.error()};
    if (!device->has_value()) continue;  // the device is gone
    int status = audio.set_default_device(kSelectors[i], **device);
    if (status != 0) return audio_error("set", kSelectors[i], status);
  }
  return ok_status();
}

}  // namespace talvane::desktop
