#pragma once
// The idle rule of a running session: no new speech and no new translation for a while gives a
// warning with a countdown, and a while longer stops the session. A pure function of the
// counters and "now", so it tests in simulated time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/clock.h"

namespace talvane::api {

using Seconds = std::chrono::duration<double>;

// What the previous check saw.
struct IdleState {
  std::uint64_t non_silent_chunks = 0;
  std::size_t translation_log_count = 0;
  Clock::WallTime last_activity_at;
};

struct IdleVerdict {
  bool stop = false;
  std::optional<std::string> warning;  // none clears the warning
};

// Activity (either counter grew) resets the idle time and clears the warning. Otherwise, from
// `warning_after` idle the warning counts down the whole seconds left (at least 1) until
// `warning_after + stop_grace`, when the session stops.
IdleVerdict check_idle(IdleState& state, std::uint64_t non_silent_chunks,
                       std::size_t translation_log_count, Clock::WallTime now,
                       Seconds warning_after, Seconds stop_grace);

}  // namespace talvane::api
