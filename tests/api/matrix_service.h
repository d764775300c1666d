#pragma once
// The programs of the fault matrix, shared by all its rows: a talvane-localcloud child for every
// outside service, a microphone and speakers on ALSA test devices, and the real talvane-api
// pointed at them, with a signed-in user who has a personal voice.

#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/alsa_test_config.h"
#include "tests/support/localcloud_process.h"
#include "tests/support/service_process.h"

namespace talvane::testing {

class MatrixService {
 public:
  // Starts the local cloud and talvane-api on `devices` (the first a microphone named kMic,
  // another the speakers kSpeakers), with `extra_env` for the service.
  explicit MatrixService(std::vector<AlsaTestDevice> devices = listen_devices(),
                         std::map<std::string, std::string> extra_env = {});
  // Starts only talvane-api, against the local cloud and user of `other`.
  MatrixService(const MatrixService& other, std::vector<AlsaTestDevice> devices,
                std::map<std::string, std::string> extra_env);

  static constexpr const char* kMic = "Test Mic";
  static constexpr const char* kSpeakers = "Test Speakers";
  static std::vector<AlsaTestDevice> listen_devices();

  bool ready() const { return port_ != 0 && !token_.empty(); }
  LocalCloudProcess& cloud() { return *cloud_; }
  ServiceProcess& api() { return *api_; }
  AlsaTestConfig& alsa() { return *alsa_; }

  // A request to the service with the user's token; the status and JSON body (0 and null
  // without an answer).
  std::pair<int, nlohmann::json> call(const std::string& method, const std::string& path);
  nlohmann::json status() { return call("GET", "/api/session/status").second; }
  // Transcription streams the local cloud has open now.
  int open_transcriptions();
  // Seconds of audio the newest transcription stream has received.
  double audio_seconds_sent();

  // Marks the start of a row for `printed`.
  void begin_row() { first_line_ = api_->lines().size(); }
  // Whether the service printed a line starting with `text` since the row began.
  bool printed(const std::string& text);

  // After a row's fault: the service answers health; a stop comes back promptly, leaves nothing
  // running and closes the transcription stream; and, faults cleared, a new session opens the
  // same devices and translates.
  void expect_recovers();

  // Stops the service with SIGTERM: it must exit 0 without a crash or sanitizer report.
  void check_and_stop();

 private:
  void start_api(std::vector<AlsaTestDevice> devices, std::map<std::string, std::string> env);

  std::shared_ptr<LocalCloudProcess> cloud_;
  TempDir temp_;
  std::unique_ptr<AlsaTestConfig> alsa_;
  std::unique_ptr<ServiceProcess> api_;
  std::unique_ptr<httplib::Client> client_;
  int port_ = 0;
  std::string token_;
  std::size_t first_line_ = 0;
};

}  // namespace talvane::testing
