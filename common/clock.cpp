/*
 * Provides the machine's steady and system clocks behind the Clock interface.
 */
#include "common/clock.h"

namespace talvane {
namespace {

class SystemClock final : public Clock {
 public:
  MonotonicTime monotonic() const override { return std::chrono::steady_clock::now(); }
  WallTime wall() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

Clock& system_clock() {
  // Built once, on the first call; C++ makes that initialisation thread-safe.
  static SystemClock clock;
  return clock;
}

}  // namespace talvane
