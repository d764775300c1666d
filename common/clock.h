#pragma once
// Every reading of time goes through a Clock so that schedulers, caches and idle rules can run
// in simulated time under test.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace talvane {

class Clock {
 public:
  using MonotonicTime = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual MonotonicTime monotonic() const = 0;
  virtual WallTime wall() const = 0;
};

// The real clocks of the machine.
Clock& system_clock();

// A clock that moves only when told; safe to read from several threads.
class FakeClock final : public Clock {
 public:
  MonotonicTime monotonic() const override {
    return MonotonicTime(std::chrono::nanoseconds(offset_ns_.load()));
  }
  WallTime wall() const override {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        kWallBase + std::chrono::nanoseconds(offset_ns_.load())));
  }
  void advance(std::chrono::nanoseconds by) { offset_ns_ += by.count(); }

 private:
  static constexpr std::chrono::seconds kWallBase{1'800'000'000};
  std::atomic<std::int64_t> offset_ns_{1'000'000'000'000};
};

}  // namespace talvane
