#pragma once
// The session's translation log that the interface shows live: what was said and its
// translation, the last 100 entries. Appended on the session's event loop, read (as a copy) from
// HTTP request threads, so both sides take one small lock.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"

namespace talvane::engine {

struct TranslationLogEntry {
  std::string id;         // "{type}-{n}-{wall-clock milliseconds}"
  std::string type;       // "spoken" or "translated"
  std::string timestamp;  // time since the session began, "MM:SS"
  std::string text;       // normalised

  bool operator==(const TranslationLogEntry&) const = default;
};

// Whole seconds as minutes and seconds, each at least two digits: 00:07, 12:30, 125:04.
// Negative durations read 00:00.
std::string format_log_timestamp(std::chrono::nanoseconds since_start);

class TranslationLog {
 public:
  static constexpr std::size_t kMaxEntries = 100;

  TranslationLog(const Clock& clock, Clock::WallTime started_at)
      : clock_(clock), started_at_(started_at) {}

  // Adds an entry unless the normalised text is empty; keeps the last 100.
  void append(std::string_view type, std::string_view text);
  // A copy, oldest first.
  std::vector<TranslationLogEntry> entries() const;

 private:
  const Clock& clock_;
  const Clock::WallTime started_at_;
  mutable std::mutex mutex_;
  std::vector<TranslationLogEntry> entries_;
  std::uint64_t appended_ = 0;
};

}  // namespace talvane::engine
