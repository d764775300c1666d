#pragma once
// The audio platform on Linux, through the sound server's command-line client `pactl`
// (PulseAudio, or PipeWire's pulse server). Sinks are outputs, sources are inputs; a device's
// UID is its sound-server name. Devices are named and left out as the backend's device list does
// (common/sound_server_names.h): monitor sources are no devices here. The virtual cable is a null
// sink plus a microphone remapped from its monitor, loaded into the running server and kept in the
// user's server configuration.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/audio/audio_platform.h"

namespace talvane::desktop {

class PulseAudioPlatform final : public AudioPlatform {
 public:
  // `user_config` is the sound server's per-user start script; empty: $XDG_CONFIG_HOME (or
  // ~/.config) /pulse/default.pa.
  explicit PulseAudioPlatform(std::filesystem::path user_config = {});

  Result<AudioReport> audio_report() override;
  AudioRead<uint32_t> default_device(AudioSelector selector) override;
  AudioRead<std::optional<std::string>> device_uid(uint32_t device) override;
  AudioRead<uint32_t> device_count() override;
  AudioRead<std::vector<uint32_t>> devices() override;
  int set_default_device(AudioSelector selector, uint32_t device) override;
  // Modules load into the running server, so there is nothing to restart.
  void restart_audio_service() override {}
  // Linux has no per-application microphone prompt.
  int microphone_authorization() override { return 3; }
  Status open_microphone_settings() override;
  std::string installer_package_name() override { return "talvane-virtual-cable.pa"; }
  // Loads the package's modules (replacing an earlier copy) and writes them into the user's
  // configuration so they come back with the next server start.
  Result<int> run_installer(const std::string& apple_script_command,
                            const std::filesystem::path& package) override;

  // Unloads the virtual cable and takes it out of the user's configuration.
  Status remove_virtual_microphone();

  const std::filesystem::path& user_config() const { return user_config_; }

 private:
  struct Device {
    uint32_t id;
    bool is_sink;
    std::string name;   // the server's
    std::string shown;  // the user's
    int channels;
  };
  struct Listing {
    int status = 0;  // pactl's failure code for either list
    std::vector<Device> devices;
    std::string err;                   // pactl's error output
    std::optional<std::string> error;  // pactl could not be run
  };
  // Every source and sink but the monitor sources.
  Listing read_devices();
  AudioRead<std::vector<Device>> list();
  void unload_cable_modules();

  std::filesystem::path user_config_;
};

}  // namespace talvane::desktop
