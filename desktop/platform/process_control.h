#pragma once
// What the backend process manager asks of the operating system: start, watch and end its
// child, and find and terminate whoever listens on the backend's port.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "desktop/platform/child_process.h"

namespace talvane::desktop {

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;

  virtual Result<pid_t> spawn_child(const LaunchOptions& options) = 0;
  // The exit status once the child has ended, nothing while it runs, an error when the question
  // fails.
  virtual Result<std::optional<int>> child_exited(pid_t pid) = 0;
  // SIGKILL and reap; errors ignored.
  virtual void kill_and_reap(pid_t pid) = 0;

  // The IDs of the processes listening on the TCP port, one a line (the form `lsof -ti` prints),
  // or nothing when the lookup cannot be run at all.
  virtual std::optional<std::string> port_owner_lines(int port) = 0;
  // Sends the default termination signal to the process named by `pid_text`; waits for the
  // sending to finish, ignores its result.
  virtual void terminate(const std::string& pid_text) = 0;
};

// The Linux form: fork/exec, waitpid, and /proc for the port's owners. Children are started from
// one thread of its own that lives as long as this object: a child that dies with its parent
// gets that signal when the thread that forked it ends, and the callers may be short-lived
// command threads.
class LinuxProcessControl final : public ProcessControl {
 public:
  LinuxProcessControl();
  ~LinuxProcessControl() override;
  LinuxProcessControl(const LinuxProcessControl&) = delete;
  LinuxProcessControl& operator=(const LinuxProcessControl&) = delete;

  Result<pid_t> spawn_child(const LaunchOptions& options) override;
  Result<std::optional<int>> child_exited(pid_t pid) override;
  void kill_and_reap(pid_t pid) override;
  std::optional<std::string> port_owner_lines(int port) override;
  void terminate(const std::string& pid_text) override;

 private:
  class Launcher;
  std::unique_ptr<Launcher> launcher_;
};

}  // namespace talvane::desktop
