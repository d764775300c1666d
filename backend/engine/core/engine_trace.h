#pragma once
// The engine's performance trace: every "PERF streaming.<event>" line is printed, and appended to
// its log unless TALVANE_PERF_TRACE is off.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/perf_trace.h"

namespace talvane {

// The engine's default trace log: ~/.config/Talvane/talvane_perf_trace.log here (it does not
// follow TALVANE_APP_DATA_DIR or XDG_CONFIG_HOME); TALVANE_PERF_LOG overrides it.
std::filesystem::path engine_default_trace_log_path();

// One console line of the engine, flushed at once; bytes the console cannot show (anything that
// is not UTF-8) are written as "?" instead of failing the line.
void engine_console_line(std::string_view line);

// The line with every byte that is not part of a valid UTF-8 sequence replaced by "?".
std::string printable_line(std::string_view line);

// A moment as the trace field "clock_us": microseconds on the monotonic clock, so that events from
// different parts of the engine (and from outside it) can be laid on one time line.
PerfField clock_field(std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());

void engine_perf_trace(
    std::string_view event,
    std::optional<std::chrono::steady_clock::time_point> started_at = std::nullopt,
    const std::vector<PerfField>& fields = {});

}  // namespace talvane
