#pragma once
// A process control for tests: real children (so a real backend can run), scripted answers for
// who owns the port and what terminating them does, and a record of every call.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/platform/process_control.h"

namespace talvane::desktop::testing {

class ScriptedProcessControl final : public ProcessControl {
 public:
  Result<pid_t> spawn_child(const LaunchOptions& options) override {
    spawned.push_back(options);
    if (on_spawn) on_spawn();
    if (throw_on_spawn) throw std::runtime_error("spawn blew up");
    if (spawn_error) return Error{*spawn_error};
    return real.spawn_child(options);
  }
  Result<std::optional<int>> child_exited(pid_t pid) override { return real.child_exited(pid); }
  void kill_and_reap(pid_t pid) override {
    killed.push_back(pid);
    real.kill_and_reap(pid);
  }
  std::optional<std::string> port_owner_lines(int) override { return owner_lines; }
  void terminate(const std::string& pid_text) override {
    terminated.push_back(pid_text);
    if (on_terminate) on_terminate(pid_text);
  }

  LinuxProcessControl real;
  std::vector<LaunchOptions> spawned;
  std::vector<pid_t> killed;
  std::vector<std::string> terminated;
  std::optional<std::string> owner_lines;
  std::function<void(const std::string&)> on_terminate;
  std::function<void()> on_spawn;
  std::optional<std::string> spawn_error;
  bool throw_on_spawn = false;
};

}  // namespace talvane::desktop::testing
