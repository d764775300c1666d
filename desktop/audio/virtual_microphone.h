#pragma once
// Finding, checking and installing the virtual microphone (the virtual audio cable that meeting
// tools take the translated voice from), and the microphone permission, above the platform
// layer.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backend/net/cancel_token.h"
#include "common/result.h"
#include "desktop/audio/audio_platform.h"

namespace talvane::desktop {

// Tested in this order on the lower-cased audio report; the first match wins.
inline constexpr const char* kVirtualCableKeywords[] = {
    "vb-cable",    "vb cable",    "vb-audio", "vb audio", "virtual cable", "virtual audio cable",
    "cable input", "cable output"};

// The report's two streams, lower-cased, joined by a line feed.
Result<std::string> audio_report_text(AudioPlatform& audio);

// The first keyword found in the text, or empty.
std::string_view matched_virtual_cable_keyword(std::string_view report);

// Whether inputs and outputs with channels are listed (any zero-channel device makes it false).
bool report_shows_audio_devices(std::string_view report);

// Detection: writes the "virtual_audio_detected ..." line and says whether a keyword matched.
Result<bool> macos_has_virtual_audio_device(AudioPlatform& audio);
Result<bool> check_audio_devices(AudioPlatform& audio);

// The authorization word for a capture authorization value.
std::string authorization_word(int value);
std::string microphone_permission_status(AudioPlatform& audio);
Status open_microphone_privacy_settings(AudioPlatform& audio);

// The administrator script that installs the package at `package_path`: the path becomes the
// text of an AppleScript string literal (backslashes and double quotes escaped).
std::string installer_script_command(const std::string& package_path);

struct InstallerLocations {
  // The application's resource directory; empty when it could not be resolved.
  std::filesystem::path resource_dir;
  std::string resource_dir_error;
  // The development tree's desktop folder; empty in builds without one.
  std::filesystem::path dev_folder;
  std::filesystem::path temp_dir;
  // Names the temporary defaults file.
  long process_id = 0;
  // How long to wait for the device to appear, and when to restart the audio service once.
  std::chrono::seconds device_wait{18};
  long restart_after_seconds = 3;
  std::chrono::milliseconds poll_step{1000};
};

// The locations of this build: resources beside the executable, the source tree's desktop folder
// in development builds, the system temporary directory and our process ID.
InstallerLocations default_installer_locations();

// Runs the installer and waits for the device. One installation at a time in the process; a
// second is refused while one runs. `cancel` ends the wait for the device at once (the exit).
Result<std::string> install_virtual_microphone(AudioPlatform& audio,
                                               const InstallerLocations& where,
                                               const net::CancelToken& cancel = {});

}  // namespace talvane::desktop
