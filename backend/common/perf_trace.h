#pragma once
// Performance trace lines: "PERF api.<event>" from the HTTP service and "PERF streaming.<event>"
// from the engine, printed to standard output and appended to the trace log behind a local
// timestamp.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A float as the service writes it: shortest round-trip form, whole values with ".0".
std::string format_float(double value);

// "PERF <side>.<event>[ +<ms>ms][ name=value...]"
std::string format_perf_line(std::string_view side, std::string_view event,
                             std::optional<std::chrono::steady_clock::time_point> started_at,
                             const std::vector<PerfField>& fields,
                             std::chrono::steady_clock::time_point now);

// Appends "<YYYY-MM-DD HH:MM:SS> <line>" to the file, creating its directory; failures are
// ignored.
void append_trace_line(const std::filesystem::path& path, std::string_view line);

// The engine's default trace log: ~/.config/Talvane/talvane_perf_trace.log here (it does not
// follow TALVANE_APP_DATA_DIR or XDG_CONFIG_HOME).
std::filesystem::path engine_default_trace_log_path();

// Whether TALVANE_PERF_TRACE (read at each call) allows writing trace lines.
bool perf_trace_enabled();

// The trace log: TALVANE_PERF_LOG (read at each call) when set, else `fallback`.
std::filesystem::path perf_log_path(const std::filesystem::path& fallback);

// The HTTP service's trace, filtered by its debug switches.
class ApiPerfTrace {
 public:
  ApiPerfTrace(bool debug, bool performance_debug, std::filesystem::path app_data_dir)
      : debug_(debug),
        performance_debug_(performance_debug),
        app_data_dir_(std::move(app_data_dir)) {}

  bool should_log_perf_event(std::string_view event) const;
  void perf_trace(std::string_view event,
                  std::optional<std::chrono::steady_clock::time_point> started_at = std::nullopt,
                  const std::vector<PerfField>& fields = {}) const;
  std::filesystem::path log_path() const;

 private:
  bool debug_;
  bool performance_debug_;
  std::filesystem::path app_data_dir_;
};

// The engine's trace: every event is printed; appended unless TALVANE_PERF_TRACE is off.
void engine_perf_trace(
    std::string_view event,
    std::optional<std::chrono::steady_clock::time_point> started_at = std::nullopt,
    const std::vector<PerfField>& fields = {});

}  // namespace talvane
