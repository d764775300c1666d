/*
 * Decides which "api" performance events are written and writes them to the console and a log
 * file. The checks run in a fixed order: the global perf switch first, then debug admits every
 * event, then three essential names always pass, and the listed prefixes pass only under
 * performance_debug.
 */
#include "backend/api_server/http/api_trace_events.h"

#include <array>

#include "common/console.h"

namespace talvane {
namespace {

// Matched by exact name.
constexpr std::array<std::string_view, 3> kEssentialApiPerfEvents = {
    "runner_ready", "start_session_response", "personal_voice_engine_selected"};
constexpr std::array<std::string_view, 4> kPerformanceApiPerfPrefixes = {
    "live_credentials_", "runner_", "build_engine_settings_", "start_session_"};

}  // namespace

bool ApiPerfTrace::should_log_perf_event(std::string_view event) const {
  if (!perf_trace_enabled()) return false;
  if (debug_) return true;
  for (auto essential : kEssentialApiPerfEvents) {
    if (event == essential) return true;
  }
  if (performance_debug_) {
    for (auto prefix : kPerformanceApiPerfPrefixes) {
      // substr(0, n) stops at the event's end, so an event shorter than the prefix simply compares
      // unequal.
      if (event.substr(0, prefix.size()) == prefix) return true;
    }
  }
  return false;
}

std::filesystem::path ApiPerfTrace::log_path() const {
  // perf_log_path yields this file in the app data directory unless TALVANE_PERF_LOG names
  // another, as the test shows.
  return perf_log_path(app_data_dir_ / "talvane_perf_trace.log");
}

void ApiPerfTrace::perf_trace(std::string_view event,
                              std::optional<std::chrono::steady_clock::time_point> started_at,
                              const std::vector<PerfField>& fields) const {
  if (!should_log_perf_event(event)) return;
  // Produces "PERF api.<event>" followed by the fields, as the test shows.
  auto line = format_perf_line("api", event, started_at, fields, std::chrono::steady_clock::now());
  console_line(line);
  append_trace_line(log_path(), line);
}

}  // namespace talvane
