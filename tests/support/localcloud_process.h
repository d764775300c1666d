#pragma once
// Runs talvane-localcloud as a child process on a free port, for tests that talk to the stand-ins
// of the outside services over real HTTP, and scripts it through its control API.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/service_process.h"

namespace talvane::testing {

class LocalCloudProcess {
 public:
  // Starts `program` with its state in a fresh folder and `extra_args` (say "--provider-key",
  // "test-key") and waits until it is ready; throws when it does not come up.
  explicit LocalCloudProcess(const std::filesystem::path& program,
                             const std::vector<std::string>& extra_args = {});

  // The base URL of a service: "hosted", "supabase", "cartesia", "control", ...
  std::string url(const std::string& service) const;
  int port() const { return port_; }

  // Control API calls; the answer's JSON (null when empty). Throws on a transport failure or a
  // status of 400 or more.
  nlohmann::json control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr) const;

  // The environment that points talvane-api at this local cloud for every outside service: the
  // account service and its keys, the hosted service and each provider. The one place that
  // knows these variables for C++ tests and benchmarks; the demo scripts have their shell twin,
  // export_offline_api_env in scripts/offline_services.sh.
  std::map<std::string, std::string> api_env() const;

  // Back to the start state (users, faults, options, recorded requests).
  void reset() const { control("POST", "/reset", nlohmann::json::object()); }
  // Makes a confirmed user; the user's id.
  std::string create_user(const std::string& email, const std::string& password) const;
  // Requests received under a path prefix ("/supabase/auth/v1/user"), oldest first.
  nlohmann::json requests(const std::string& prefix) const;
  // A fault of the control API ({"prefix", "kind", "status", "body", ...}).
  void add_fault(const nlohmann::json& fault) const { control("POST", "/faults", fault); }

 private:
  TempDir state_;
  std::unique_ptr<ServiceProcess> process_;
  std::map<std::string, std::string> urls_;
  int port_ = 0;
};

}  // namespace talvane::testing
