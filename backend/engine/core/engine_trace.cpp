/*
 * Prints engine console and trace lines with invalid UTF-8 replaced, and appends perf lines to a
 * log file when tracing is enabled. engine_perf_trace formats the line with the current time,
 * prints it through engine_console_line, then appends it at the path that perf_log_path picks,
 * starting from the platform default.
 */
#include "backend/engine/core/engine_trace.h"

#include "common/console.h"
#include "common/env.h"
#include "backend/engine/core/utf8_text.h"

namespace talvane {

std::filesystem::path engine_default_trace_log_path() {
#ifdef __APPLE__
  return home_dir() / "Library" / "Application Support" / "Talvane" / "talvane_perf_trace.log";
#else
  return home_dir() / ".config" / "Talvane" / "talvane_perf_trace.log";
#endif
}

// Walks the text one decoded character at a time. Each invalid step gives one '?' for the bytes
// the decoder consumed; in the tests, a three-byte surrogate gives three.
std::string printable_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  while (!line.empty()) {
    const engine::DecodedChar decoded = engine::decode_utf8(line);
    if (decoded.valid) {
      out.append(line.substr(0, decoded.length));
    } else {
      out.push_back('?');
    }
    line.remove_prefix(decoded.length);
  }
  return out;
}

void engine_console_line(std::string_view line) {
  console_line(printable_line(line));
}

// The steady clock's epoch has no fixed meaning, so these values compare only with other
// steady-clock readings.
PerfField clock_field(std::chrono::steady_clock::time_point at) {
  const auto since_boot =
      std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch());
  return PerfField("clock_us", static_cast<long long>(since_boot.count()));
}

void engine_perf_trace(std::string_view event,
                       std::optional<std::chrono::steady_clock::time_point> started_at,
                       const std::vector<PerfField>& fields) {
  auto line =
      format_perf_line("streaming", event, started_at, fields, std::chrono::steady_clock::now());
  engine_console_line(line);
  // The line is printed even when tracing is off; only the file append depends on the switch.
  if (perf_trace_enabled()) {
    append_trace_line(perf_log_path(engine_default_trace_log_path()), line);
  }
}

}  // namespace talvane
