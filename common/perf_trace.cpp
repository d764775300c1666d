/*
 * Builds "PERF" trace lines, appends them to a log with a local timestamp, and reads the two
 * environment variables that switch tracing off and move the log. Both variables are read on every
 * call, so changes take effect at once.
 */
#include "common/perf_trace.h"

#include <cstdio>
#include <ctime>
#include <fstream>

#include "common/env.h"

namespace talvane {

// Doubles are rendered by `format_float`. The tests expect 2.0 to become "2.0" and 0.25 to become
// "0.25".
PerfField::PerfField(std::string name, double value)
    : name(std::move(name)), value(format_float(value)) {}

std::string format_perf_line(std::string_view side, std::string_view event,
                             std::optional<std::chrono::steady_clock::time_point> started_at,
                             const std::vector<PerfField>& fields,
                             std::chrono::steady_clock::time_point now) {
  std::string line = "PERF ";
  line += side;
  line += '.';
  line += event;
  if (started_at) {
    // `duration_cast` truncates, so 1500.7 ms prints as "+1500ms".
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *started_at);
    line += " +" + std::to_string(elapsed.count()) + "ms";
  }
  for (const auto& field : fields) {
    line += ' ';
    line += field.name;
    line += '=';
    line += field.value;
  }
  return line;
}

void append_trace_line(const std::filesystem::path& path, std::string_view line) {
  std::error_code error;
  // Failing to create the directory is ignored. The `fopen` below then fails, and the line is
  // dropped.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // `localtime_r` fills the caller's own struct, so concurrent calls do not share a static buffer.
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  std::string text = stamp;
  text += line;
  text += '\n';
  // One write per line, in append mode, so lines from several threads do not interleave.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

bool perf_trace_enabled() {
  auto value = env_get("TALVANE_PERF_TRACE");
  // Tracing stays on when the variable is unset, empty or unrecognised. Only one of the four false
  // words turns it off.
  return !(value && is_false_word(*value));
}

std::filesystem::path perf_log_path(const std::filesystem::path& fallback) {
  auto value = env_get("TALVANE_PERF_LOG");
  if (value && !value->empty()) return *value;
  return fallback;
}

}  // namespace talvane
