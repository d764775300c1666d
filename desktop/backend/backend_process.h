#pragma once
// Starts, reports on and stops the local backend service the shell owns: one child process at a
// time, a takeover of the port from a backend left behind by an earlier run, and a kill of the
// child when the shell ends.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/net/cancel_token.h"
#include "common/result.h"
#include "desktop/backend/backend_probe.h"
#include "desktop/platform/process_control.h"

namespace talvane::desktop {

struct BackendStatus {
  bool running = false;
  bool managed = false;
  std::string api_url;
  std::string message;
};

// {"running","managed","apiUrl","message"} in that order.
nlohmann::ordered_json to_json(const BackendStatus& status);

struct BackendLaunchConfig {
  int port = kBackendPort;
  // Packaged executables, in the order tried; the first that exists is started.
  std::vector<std::filesystem::path> packaged_candidates;
  // A development build of the backend (the build tree's talvane-api); empty when none.
  std::filesystem::path dev_backend;
  // How long a started backend has to become healthy, in whole seconds.
  int health_wait_seconds = 30;
};

// The packaged locations beside the running executable ("bin/talvane-api", then
// "resources/bin/talvane-api") and the build tree's backend when this is a development build.
BackendLaunchConfig default_backend_launch_config();

// The one child slot, behind a lock. An operation that ends by an exception while holding the
// lock breaks it for good: nothing can tell what state the slot was left in.
class BackendProcessState {
 public:
  class Guard {
   public:
    explicit Guard(BackendProcessState& state);
    ~Guard();
    Guard(Guard&&) = default;
    Guard& operator=(Guard&&) = delete;
    std::optional<pid_t>& child() { return state_->child_; }

   private:
    BackendProcessState* state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  // Nothing when the lock is broken.
  std::optional<Guard> lock();
  bool broken();

 private:
  std::mutex mutex_;
  bool broken_ = false;
  std::optional<pid_t> child_;
};

class BackendProcessManager {
 public:
  BackendProcessManager(ProcessControl& processes, BackendLaunchConfig config);

  BackendStatus backend_status();
  // May run on any thread; a start that overlaps another finds its child and joins its wait.
  Result<BackendStatus> ensure_backend_started();
  // Asks whatever backend answers to stop its session, then kills and reaps our own child.
  void stop_managed_backend();
  // Ends a start's waits at once and refuses every later start: for the shell's exit.
  void cancel();

  BackendProcessState& state() { return state_; }
  std::string api_url() const;

 private:
  bool health_ok() const;
  // Stops a healthy backend we did not (or no longer) own; false when it still answers.
  bool take_over_port();
  Result<pid_t> spawn_backend();
  Result<BackendStatus> wait_for_health();

  Result<BackendStatus> ensure_started_locked();

  ProcessControl& processes_;
  BackendLaunchConfig config_;
  BackendProcessState state_;
  net::CancelToken cancel_;
};

}  // namespace talvane::desktop
