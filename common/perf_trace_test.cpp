/*
 * Checks the layout of a perf line: the elapsed milliseconds, fields in the order given and how
 * each value type is written, plus the bare form with no start time and no fields.
 */
#include "common/perf_trace.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

using namespace std::chrono_literals;

TEST(PerfLine, WritesElapsedWholeMillisecondsAndFieldsInOrder) {
  auto start = std::chrono::steady_clock::time_point(10s);
  // The elapsed time is 1,500,700 µs, which truncates to 1500 ms.
  auto line = format_perf_line(
      "api", "runner_ready", start + 12'999us,
      {{"mode", "test"}, {"ok", true}, {"fresh", false}, {"n", 3}, {"wait", 0.25}, {"whole", 2.0}},
      start + 12'999us + 1'500'700us);
  EXPECT_EQ(line,
            "PERF api.runner_ready +1500ms mode=test ok=True fresh=False n=3 wait=0.25 "
            "whole=2.0");
  EXPECT_EQ(format_perf_line("streaming", "tick", std::nullopt, {}, start), "PERF streaming.tick");
}

}  // namespace
}  // namespace talvane
