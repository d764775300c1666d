#pragma once
// The real talvane-api pointed at a talvane-localcloud child process for every outside service,
// with its own home, app data directory and no sound devices.

#include <httplib.h>
#include <signal.h>

#include <map>
#include <memory>
#include <string>

#include "tests/account/account_cloud_fixture.h"

namespace talvane::testing {

class ApiCloudTest : public AccountCloudTest {
 protected:
  std::filesystem::path user_home() const { return home_.path() / "home"; }
  std::filesystem::path data_dir() const { return home_.path() / "data"; }

  void start(const std::map<std::string, std::string>& extra = {}) {
    std::filesystem::create_directories(user_home());
    std::ofstream(home_.path() / "alsa.conf") << "pcm.unopenable { type hw card 99 }\n";
    std::map<std::string, std::string> env = cloud_.api_env();
    env["HOME"] = user_home().string();
    env["TALVANE_APP_DATA_DIR"] = data_dir().string();
    env["API_PORT"] = "0";
    env["ALSA_CONFIG_PATH"] = (home_.path() / "alsa.conf").string();
    for (const auto& [name, value] : extra) env[name] = value;
    process_ = std::make_unique<ServiceProcess>(ProcessOptions{TALVANE_API_BIN, home_.path(), env});
    auto port = process_->wait_for_port();
    ASSERT_TRUE(port) << "talvane-api did not start";
    client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
    client_->set_read_timeout(30);
  }

  // Stopped with SIGTERM the service exits 0, and it never crashed or reported a sanitizer fault.
  void TearDown() override {
    if (!process_) return;
    process_->send_signal(SIGTERM);
    EXPECT_EQ(process_->wait_for_exit(), 0);
    if (auto fault = process_->fault()) ADD_FAILURE() << *fault;
  }

  static httplib::Headers auth(const std::string& token) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return headers;
  }
  // The answer's status and JSON body; a transport failure fails the test.
  std::pair<int, nlohmann::json> post(const std::string& path, const std::string& token,
                                      const nlohmann::json& body = nullptr) {
    auto result = body.is_null()
                      ? client_->Post(path, auth(token), std::string(), "application/json")
                      : client_->Post(path, auth(token), body.dump(), "application/json");
    return answer(result);
  }
  std::pair<int, nlohmann::json> get(const std::string& path, const std::string& token) {
    return answer(client_->Get(path, auth(token)));
  }
  static std::pair<int, nlohmann::json> answer(const httplib::Result& result) {
    if (!result) {
      ADD_FAILURE() << "no answer: " << httplib::to_string(result.error());
      return {0, nullptr};
    }
    return {result->status, nlohmann::json::parse(result->body, nullptr, false)};
  }

  std::unique_ptr<ServiceProcess> process_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace talvane::testing
