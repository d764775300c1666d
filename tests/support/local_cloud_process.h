#pragma once
// The real talvane-localcloud program as a child process on a free loopback port, for tests of
// the product's clients over real connections, steered through its HTTP control API.

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/service_process.h"

namespace talvane::testing {

class LocalCloudProcess {
 public:
  // Starts it with `key` accepted by every provider; throws std::runtime_error when it does not
  // report ready.
  explicit LocalCloudProcess(const std::string& key = "test-key");
  ~LocalCloudProcess();

  // A service's base URL as printed ("deepgram", "openai", "cartesia", "elevenlabs", ...).
  std::string url(const std::string& service) const;

  // A control call: `method` "GET", "POST" or "DELETE" on `/control{path}`; the answer's JSON
  // (null when it had none). Throws std::runtime_error on a transport failure or a 4xx/5xx.
  nlohmann::json control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr) const;

 private:
  TempDir state_;
  std::unique_ptr<ServiceProcess> process_;
  std::map<std::string, std::string> urls_;
};

}  // namespace talvane::testing
