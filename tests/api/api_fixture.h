#pragma once
// Starts the real talvane-api on a free loopback port with its own home, app data directory and
// working directory.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "tests/support/service_process.h"

namespace talvane::testing {

class ApiServiceTest : public ::testing::Test {
 protected:
  ApiServiceTest() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(work_dir());
    // The service sees no sound devices but its own: no sound server or machine plugins.
    write_file(alsa_config(), "pcm.unopenable { type hw card 99 }\n");
  }

  std::filesystem::path home() const { return temp_.path() / "home"; }
  std::filesystem::path data_dir() const { return temp_.path() / "data"; }
  std::filesystem::path work_dir() const { return temp_.path() / "work"; }
  std::filesystem::path alsa_config() const { return temp_.path() / "alsa.conf"; }

  std::map<std::string, std::string> base_env() const {
    return {{"HOME", home().string()},
            {"TALVANE_APP_DATA_DIR", data_dir().string()},
            {"API_PORT", "0"},
            {"ALSA_CONFIG_PATH", alsa_config().string()}};
  }

  // The service must end cleanly: stopped with SIGTERM it exits 0, and it never crashes or
  // reports a sanitizer fault.
  void TearDown() override { check_and_stop_child(); }

  void check_and_stop_child() {
    if (!process_) return;
    if (!process_->wait_for_exit(std::chrono::milliseconds(0))) {
      process_->send_signal(SIGTERM);
      auto status = process_->wait_for_exit(std::chrono::seconds(20));
      EXPECT_TRUE(status) << "talvane-api did not stop on SIGTERM";
      if (status) {
        EXPECT_EQ(*status, 0) << "talvane-api exit status";
      }
    } else {
      EXPECT_EQ(*process_->wait_for_exit(std::chrono::milliseconds(0)), 0)
          << "talvane-api exit status";
    }
    auto fault = process_->fault();
    if (fault) ADD_FAILURE() << *fault;
    process_.reset();
  }

  // Starts the service and waits until it reports its port.
  void start(std::map<std::string, std::string> extra_env = {},
             std::filesystem::path program = TALVANE_API_BIN) {
    check_and_stop_child();
    auto env = base_env();
    for (auto& [name, value] : extra_env) env[name] = value;
    process_ = std::make_unique<ServiceProcess>(ProcessOptions{program, work_dir(), env});
    auto port = process_->wait_for_port();
    ASSERT_TRUE(port) << "talvane-api did not start";
    port_ = *port;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_connection_timeout(5);
    client_->set_read_timeout(10);
  }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  static nlohmann::json body_json(const httplib::Result& result) {
    return nlohmann::json::parse(result->body);
  }

  TempDir temp_;
  std::unique_ptr<ServiceProcess> process_;
  std::unique_ptr<httplib::Client> client_;
  int port_ = 0;
};

// The body of a raw HTTP response (what follows the blank line after the headers).
inline std::string body_of(const std::string& response) {
  auto split = response.find("\r\n\r\n");
  return split == std::string::npos ? std::string() : response.substr(split + 4);
}

}  // namespace talvane::testing
