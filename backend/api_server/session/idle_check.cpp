/*
 * Compares the speech and translation counters with the previous check to warn about, or stop, an
 * idle session.
 */
#include "backend/api_server/session/idle_check.h"

#include <algorithm>
#include <cmath>

namespace talvane::api {

IdleVerdict check_idle(IdleState& state, std::uint64_t non_silent_chunks,
                       std::size_t translation_log_count, Clock::WallTime now,
                       Seconds warning_after, Seconds stop_grace) {
  // Only growth counts: a counter that stays the same or falls leaves the stored baseline and
  // last_activity_at unchanged.
  if (non_silent_chunks > state.non_silent_chunks ||
      translation_log_count > state.translation_log_count) {
    state.non_silent_chunks = non_silent_chunks;
    state.translation_log_count = translation_log_count;
    state.last_activity_at = now;
    return {};
  }
  const Seconds idle = now - state.last_activity_at;
  const Seconds stop_after = warning_after + stop_grace;
  if (idle >= stop_after) return {.stop = true, .warning = std::nullopt};
  if (idle < warning_after) return {};
  // Example with warning_after 60 s and stop_grace 30 s: idle 75.4 s leaves floor(14.6) = 14
  // seconds; idle 89.7 s gives floor(0.3) = 0, raised to 1.
  const auto left = std::max(1.0, std::floor((stop_after - idle).count()));
  return {.stop = false,
          .warning = "No speech detected. Session will stop in " +
                     std::to_string(static_cast<long long>(left)) + " seconds."};
}

}  // namespace talvane::api
