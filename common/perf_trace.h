#pragma once
// Performance trace lines: "PERF <side>.<event>" ("api" from the HTTP service, "streaming" from
// the engine), printed to standard output and appended to the trace log behind a local timestamp.
// Which events each side traces, and where its log lives by default, is the side's own business.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace talvane {

// One key=value field of a trace line; values are written as the service has always written
// them (booleans as True/False, whole floats with ".0").
struct PerfField {
  PerfField(std::string name, std::string_view value) : name(std::move(name)), value(value) {}
  PerfField(std::string name, const char* value) : name(std::move(name)), value(value) {}
  PerfField(std::string name, const std::string& value) : name(std::move(name)), value(value) {}
  PerfField(std::string name, bool value)
      : name(std::move(name)), value(value ? "True" : "False") {}
  PerfField(std::string name, int value) : name(std::move(name)), value(std::to_string(value)) {}
  PerfField(std::string name, long value) : name(std::move(name)), value(std::to_string(value)) {}
  PerfField(std::string name, long long value)
      : name(std::move(name)), value(std::to_string(value)) {}
  PerfField(std::string name, unsigned long value)
      : name(std::move(name)), value(std::to_string(value)) {}
  PerfField(std::string name, double value);

  std::string name;
  std::string value;
};

// "PERF <side>.<event>[ +<ms>ms][ name=value...]"
std::string format_perf_line(std::string_view side, std::string_view event,
                             std::optional<std::chrono::steady_clock::time_point> started_at,
                             const std::vector<PerfField>& fields,
                             std::chrono::steady_clock::time_point now);

// Appends "<YYYY-MM-DD HH:MM:SS> <line>" to the file, creating its directory; failures are
// ignored.
void append_trace_line(const std::filesystem::path& path, std::string_view line);

// Whether TALVANE_PERF_TRACE (read at each call) allows writing trace lines.
bool perf_trace_enabled();

// The trace log: TALVANE_PERF_LOG (read at each call) when set, else `fallback`.
std::filesystem::path perf_log_path(const std::filesystem::path& fallback);

}  // namespace talvane
