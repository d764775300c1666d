#pragma once
// For the window tests: waiting for the shell program they started to end.

#include <sys/types.h>

#include <chrono>
#include <optional>

#include "desktop/platform/child_process.h"
#include "tests/support/wait_until.h"

namespace talvane::desktop::testing {

// The shell's exit status, or none when it is still running after `limit`. The default is
// generous: the sanitizer build's shell and backend wind down slowly on a loaded machine, and
// only a hang should fail a test here.
inline std::optional<int> wait_for_shell_exit(
    pid_t shell, std::chrono::milliseconds limit = std::chrono::seconds(45)) {
  std::optional<int> status;
  talvane::testing::wait_until(
      [&] {
        auto exited = poll_child(shell);
        if (exited.ok()) status = *exited;
        return status.has_value();
      },
      limit);
  return status;
}

}  // namespace talvane::desktop::testing
