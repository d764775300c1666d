#pragma once
// The operating system's side of audio-device work, one call per facility the shell needs. The
// calls mirror the macOS property interface (selectors, device IDs, status codes) so that the
// logic above them, and every message it writes, is the same on each platform.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace talvane::desktop {

// Property selectors, with the numbers that messages show.
enum class AudioSelector : uint32_t {
  default_input = 1682533920,
  default_output = 1682929012,
  default_system_output = 1934587252,
  devices = 1684370979,
  device_uid = 1969841184,
};

// A property read: `status` 0 is success, anything else the platform's failure code.
template <typename T>
struct AudioRead {
  int status = 0;
  T value{};
};

// The system audio report, both streams as the report program wrote them.
struct AudioReport {
  std::string out;
  std::string err;
};

class AudioPlatform {
 public:
  virtual ~AudioPlatform() = default;

  // Error: the system error text when the report cannot be produced at all.
  virtual Result<AudioReport> audio_report() = 0;

  // Device ID 0 means there is no such default device.
  virtual AudioRead<uint32_t> default_device(AudioSelector selector) = 0;
  // Nothing when the device has no UID.
  virtual AudioRead<std::optional<std::string>> device_uid(uint32_t device) = 0;
  virtual AudioRead<uint32_t> device_count() = 0;
  virtual AudioRead<std::vector<uint32_t>> devices() = 0;
  // The status of the write.
  virtual int set_default_device(AudioSelector selector, uint32_t device) = 0;

  // Restarts the audio service so it sees a new driver; result ignored.
  virtual void restart_audio_service() = 0;

  // The capture authorization value: 0 not determined, 1 restricted, 2 denied, 3 authorized.
  virtual int microphone_authorization() = 0;
  // Error: the system error text.
  virtual Status open_microphone_settings() = 0;

  // File name of the virtual-cable package this platform installs.
  virtual std::string installer_package_name() = 0;
  // Runs the privileged installation of `package` (the macOS form runs `apple_script_command`
  // through osascript); the exit status, or the system error text when it cannot be run.
  virtual Result<int> run_installer(const std::string& apple_script_command,
                                    const std::filesystem::path& package) = 0;
};

}  // namespace talvane::desktop
