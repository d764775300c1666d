#pragma once
// An audio platform for tests: a device table, scripted reports and failures, and a record of
// what the logic asked for.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "desktop/audio/audio_platform.h"

namespace talvane::desktop::testing {

class ScriptedAudioPlatform final : public AudioPlatform {
 public:
  struct Device {
    uint32_t id;
    std::optional<std::string> uid;
  };

  // `report_error` wins over everything. Otherwise scripted reports are handed out in order and
  // the last one repeats for every later call, so a single entry answers every poll. With no
  // reports, an empty report comes back.
  Result<AudioReport> audio_report() override {
    ++report_calls;
    if (report_error) return Error{*report_error};
    if (!reports.empty()) {
      auto next = reports.front();
      if (reports.size() > 1) reports.erase(reports.begin());
      return next;
    }
    return AudioReport{};
  }
  AudioRead<uint32_t> default_device(AudioSelector selector) override {
    // A status scripted for this selector fails the read. A selector with no entry in `defaults`
    // reads as device 0 with status 0.
    if (read_status.count(selector)) return {read_status[selector], 0};
    return {0, defaults.count(selector) ? defaults[selector] : 0};
  }
  AudioRead<std::optional<std::string>> device_uid(uint32_t device) override {
    // A nonzero `uid_status` fails every lookup. An id missing from the table gives status -50 and
    // no UID.
    if (uid_status) return {uid_status, {}};
    for (const auto& d : device_table) {
      if (d.id == device) return {0, d.uid};
    }
    return {-50, {}};
  }
  AudioRead<uint32_t> device_count() override {
    return {count_status, static_cast<uint32_t>(device_table.size())};
  }
  AudioRead<std::vector<uint32_t>> devices() override {
    std::vector<uint32_t> ids;
    for (const auto& d : device_table) ids.push_back(d.id);
    return {list_status, ids};
  }
  // A refused set leaves `defaults` and `set_calls` untouched.
  int set_default_device(AudioSelector selector, uint32_t device) override {
    if (set_status) return set_status;
    defaults[selector] = device;
    set_calls.emplace_back(selector, device);
    return 0;
  }
  void restart_audio_service() override { ++restarts; }
  int microphone_authorization() override { return authorization; }
  Status open_microphone_settings() override {
    if (open_error) return Error{*open_error};
    return ok_status();
  }
  std::string installer_package_name() override { return "VBCABLE_MAC.pkg"; }
  Result<int> run_installer(const std::string& command,
                            const std::filesystem::path& package) override {
    installer_commands.push_back(command);
    installer_packages.push_back(package);
    // `on_install` runs before the scripted result, even a failing one, so a test can change
    // devices mid-install.
    if (on_install) on_install();
    if (installer_error) return Error{*installer_error};
    return installer_status;
  }

  std::vector<AudioReport> reports;
  std::optional<std::string> report_error;
  int report_calls = 0;
  std::vector<Device> device_table;
  std::map<AudioSelector, uint32_t> defaults;
  std::map<AudioSelector, int> read_status;
  int uid_status = 0;
  int count_status = 0;
  int list_status = 0;
  int set_status = 0;
  std::vector<std::pair<AudioSelector, uint32_t>> set_calls;
  int restarts = 0;
  // 3 maps to "authorized" in authorization_word.
  int authorization = 3;
  std::optional<std::string> open_error;
  std::vector<std::string> installer_commands;
  std::vector<std::filesystem::path> installer_packages;
  std::function<void()> on_install;
  std::optional<std::string> installer_error;
  int installer_status = 0;
};

}  // namespace talvane::desktop::testing
