/*
 * Builds performance trace lines, prints them to standard output and appends them to a log file.
 * The PerfField constructors and format_float turn values into text, and format_perf_line joins
 * the side, event, elapsed milliseconds and fields. append_trace_line then adds a local timestamp
 * and appends one line per call. ApiPerfTrace filters api events by its two debug switches and by
 * TALVANE_PERF_TRACE before printing and appending, while engine_perf_trace always prints and
 * appends only when tracing is enabled. Both environment variables are read on every call, so a
 * change takes effect without a restart.
 */
#include "backend/common/perf_trace.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "backend/common/console.h"
#include "backend/common/env.h"

namespace talvane {
namespace {

// These events are logged without any debug switch, as long as tracing is enabled; they match by
// exact name only.
constexpr std::array<std::string_view, 3> kEssentialApiPerfEvents = {
    "runner_ready", "start_session_response", "personal_voice_engine_selected"};
// With performance_debug_ on, any event whose name begins with one of these is logged too, e.g.
// runner_started matches runner_.
constexpr std::array<std::string_view, 4> kPerformanceApiPerfPrefixes = {
    "live_credentials_", "runner_", "build_engine_settings_", "start_session_"};

}  // namespace

std::string format_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Whole values below 1e16 in magnitude print with one decimal, e.g. 3.0 gives "3.0" and -0.0
  // gives "-0.0"; fractions and larger whole values take to_chars' shortest round-trip form, e.g.
  // 0.1 gives "0.1" and 1e16 gives "1e+16".
  if (value == std::floor(value) && std::fabs(value) < 1e16) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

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
    // duration_cast truncates, so 1.9 ms prints as +1ms.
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
  // A directory error goes into error and is dropped; it shows up only as fopen returning null,
  // and then the line is skipped.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // The trailing space in the format separates the timestamp from the line; localtime_r uses the
  // process time zone.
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

std::filesystem::path engine_default_trace_log_path() {
#ifdef __APPLE__
  return home_dir() / "Library" / "Application Support" / "Talvane" / "talvane_perf_trace.log";
#else
  return home_dir() / ".config" / "Talvane" / "talvane_perf_trace.log";
#endif
}

bool perf_trace_enabled() {
  auto value = env_get("TALVANE_PERF_TRACE");
  // Tracing is off only when the variable is set to a false word; an unset variable or any other
  // value leaves it on.
  return !(value && is_false_word(*value));
}

std::filesystem::path perf_log_path(const std::filesystem::path& fallback) {
  auto value = env_get("TALVANE_PERF_LOG");
  // An empty TALVANE_PERF_LOG counts as unset.
  if (value && !value->empty()) return *value;
  return fallback;
}

bool ApiPerfTrace::should_log_perf_event(std::string_view event) const {
  if (!perf_trace_enabled()) return false;
  // The order matters: disabled tracing outranks debug_, debug_ logs every event, and only then
  // are essential names and, under performance_debug_, prefixes checked.
  if (debug_) return true;
  for (auto essential : kEssentialApiPerfEvents) {
    if (event == essential) return true;
  }
  if (performance_debug_) {
    for (auto prefix : kPerformanceApiPerfPrefixes) {
      // substr clamps to the event's length, so an event shorter than a prefix fails to match
      // instead of throwing.
      if (event.substr(0, prefix.size()) == prefix) return true;
    }
  }
  return false;
}

std::filesystem::path ApiPerfTrace::log_path() const {
  return perf_log_path(app_data_dir_ / "talvane_perf_trace.log");
}

void ApiPerfTrace::perf_trace(std::string_view event,
                              std::optional<std::chrono::steady_clock::time_point> started_at,
                              const std::vector<PerfField>& fields) const {
  if (!should_log_perf_event(event)) return;
  auto line = format_perf_line("api", event, started_at, fields, std::chrono::steady_clock::now());
  console_line(line);
  append_trace_line(log_path(), line);
}

void engine_perf_trace(std::string_view event,
                       std::optional<std::chrono::steady_clock::time_point> started_at,
                       const std::vector<PerfField>& fields) {
  auto line =
      format_perf_line("streaming", event, started_at, fields, std::chrono::steady_clock::now());
  // The line is always printed; only the file append depends on TALVANE_PERF_TRACE.
  console_line(line);
  if (perf_trace_enabled()) {
    append_trace_line(perf_log_path(engine_default_trace_log_path()), line);
  }
}

}  // namespace talvane
