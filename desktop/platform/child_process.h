#pragma once
// Starting programs without a shell on Linux: a child we keep a handle to, a program we run and
// wait for (optionally capturing its output), and one we start and forget. Start failures come
// back as the system's error text.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace talvane::desktop {

struct LaunchOptions {
  std::filesystem::path program;
  std::vector<std::string> args;
  // Empty: the caller's working directory.
  std::filesystem::path working_dir;
  // Added to (or replacing in) the inherited environment.
  std::vector<std::pair<std::string, std::string>> extra_env;
  // Standard input, output and error on /dev/null.
  bool null_streams = true;
  // The child gets SIGKILL when the thread that started it ends (so with the shell, even when
  // the shell crashes).
  bool die_with_parent = false;
};

// Starts the program and returns its process ID; the caller reaps it.
Result<pid_t> launch_process(const LaunchOptions& options);

// Starts the program detached (a grandchild re-parented to init), so nobody has to reap it.
Status launch_detached(const LaunchOptions& options);

struct CapturedRun {
  int exit_status = 0;  // 128 + signal number when it was killed
  std::string out;
  std::string err;
};

// Runs the program to its end, collecting both output streams.
Result<CapturedRun> run_captured(const LaunchOptions& options);

// Runs the program to its end with null streams; its exit status.
Result<int> run_and_wait(const LaunchOptions& options);

// Non-blocking: the exit status when the child has ended (and is now reaped), nothing while it
// runs, an error when the question fails (not our child any more).
Result<std::optional<int>> poll_child(pid_t pid);

// Blocking wait; the exit status or nothing when it failed.
std::optional<int> wait_child(pid_t pid);

}  // namespace talvane::desktop
