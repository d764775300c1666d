#pragma once
// Saving the default input, output and system-output devices to a file and making them the
// defaults again later (around a driver installation, and from the command line).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "desktop/audio/audio_platform.h"

namespace talvane::desktop {

struct SavedMacAudioDefaults {
  std::optional<std::string> input_uid;
  std::optional<std::string> output_uid;
  std::optional<std::string> system_output_uid;
};

// Compact JSON, keys in the order input_uid, output_uid, system_output_uid; null for none.
std::string serialize_audio_defaults(const SavedMacAudioDefaults& saved);
// Missing keys are null, extra keys ignored; a key given twice, a non-object or a value that is
// neither string nor null is an error.
Result<SavedMacAudioDefaults> parse_audio_defaults(std::string_view text);

Result<std::optional<std::string>> macos_default_audio_uid(AudioPlatform& audio,
                                                           AudioSelector selector);
Result<std::optional<std::string>> macos_audio_device_uid(AudioPlatform& audio, uint32_t device);

Status macos_save_audio_defaults(AudioPlatform& audio, const std::filesystem::path& path);
Status macos_restore_audio_defaults(AudioPlatform& audio, const std::filesystem::path& path);

}  // namespace talvane::desktop
