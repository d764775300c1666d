/*
 * Checks where the engine's trace log goes and how bytes the console cannot show are replaced.
 * Environment variables are set and unset around each check so that later tests see them cleared.
 * The temp folder is named by process id so that parallel runs do not share it.
 */
#include "backend/engine/core/engine_trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace talvane {
namespace {

TEST(EngineTrace, DefaultLogIgnoresAppDataDirButFollowsPerfLog) {
  auto dir = std::filesystem::temp_directory_path() /
             ("talvane-engine-trace-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // With the switch unset, tracing counts as on, so the append below takes place.
  unsetenv("TALVANE_PERF_TRACE");

  setenv("TALVANE_APP_DATA_DIR", dir.c_str(), 1);
  EXPECT_EQ(engine_default_trace_log_path().filename(), "talvane_perf_trace.log");
  EXPECT_EQ(engine_default_trace_log_path().parent_path().filename(), "Talvane");
  // The engine's default path does not follow the app-data folder.
  EXPECT_NE(engine_default_trace_log_path().parent_path(), dir);
  unsetenv("TALVANE_APP_DATA_DIR");

  auto log = dir / "engine.log";
  setenv("TALVANE_PERF_LOG", log.c_str(), 1);
  engine_perf_trace("tick", std::nullopt, {{"n", 1}});
  unsetenv("TALVANE_PERF_LOG");
  std::ifstream in(log);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("PERF streaming.tick n=1\n"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(EngineConsole, LinesTheConsoleCannotShowAreWrittenWithReplacements) {
  EXPECT_EQ(printable_line("Привет, café ✓"), "Привет, café ✓");
  EXPECT_EQ(printable_line("bad \xff byte, cut \xd0"), "bad ? byte, cut ?");
  // Each of the surrogate's three bytes becomes its own replacement.
  EXPECT_EQ(printable_line("surrogate \xed\xa0\x80 end"), "surrogate ??? end");
  ::testing::internal::CaptureStdout();
  engine_console_line("[tts-play] ok \xfe");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[tts-play] ok ?\n");
}

}  // namespace
}  // namespace talvane
