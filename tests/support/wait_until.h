#pragma once
// Waiting in a test for what another thread or process makes true, instead of sleeping for a
// time that is too short on a slow sanitizer run and wasted on a fast one.

#include <chrono>
#include <thread>

namespace talvane::testing {

// Asks `holds` again every few milliseconds until it is true or `limit` has passed; whether it
// became true. The limit only bounds a failing test: a passing one goes on as soon as it holds.
template <typename Condition>
bool wait_until(Condition holds, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace talvane::testing
