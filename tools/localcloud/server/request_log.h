#pragma once
// Every request the emulated services received, in arrival order, for tests to read back.
// Bounded: the oldest entries go first, and long bodies are kept only in part. Thread-safe.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/localcloud/http/http_types.h"

namespace talvane::localcloud {

class RequestLog {
 public:
  static constexpr std::size_t kMaxEntries = 5000;
  static constexpr std::size_t kMaxBodyBytes = 256 * 1024;

  void add(const HttpCall& call);
  // Entries whose path starts with `prefix`, oldest first: {"seq", "method", "path", "query",
  // "headers", "body", "body_bytes", "json" (when the body is JSON)}.
  nlohmann::json list(std::string_view prefix) const;
  void clear();

 private:
  struct Entry {
    std::uint64_t sequence;
    HttpCall call;
    std::size_t body_bytes;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::uint64_t next_sequence_ = 1;
};

}  // namespace talvane::localcloud
