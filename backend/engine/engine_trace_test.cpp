/*
 * Checks where the engine's performance trace is written. The default path lies in a Talvane
 * folder and ignores TALVANE_APP_DATA_DIR, while TALVANE_PERF_LOG sends the lines to a chosen
 * file. The fixture uses a temporary folder named by process id and clears the trace variables
 * around each test, so values from the environment do not leak in.
 */
#include "backend/engine/engine_trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace talvane {
namespace {

class EngineTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("talvane-engine-trace-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    unsetenv("TALVANE_PERF_TRACE");
    unsetenv("TALVANE_PERF_LOG");
  }
  void TearDown() override {
    unsetenv("TALVANE_PERF_LOG");
    std::filesystem::remove_all(dir_);
  }
  std::string read_log(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path dir_;
};

TEST_F(EngineTraceTest, DefaultLogIgnoresAppDataDirButFollowsPerfLog) {
  setenv("TALVANE_APP_DATA_DIR", dir_.c_str(), 1);
  EXPECT_EQ(engine_default_trace_log_path().filename(), "talvane_perf_trace.log");
  EXPECT_EQ(engine_default_trace_log_path().parent_path().filename(), "Talvane");
  EXPECT_NE(engine_default_trace_log_path().parent_path(), dir_);
  unsetenv("TALVANE_APP_DATA_DIR");

  auto log = dir_ / "engine.log";
  setenv("TALVANE_PERF_LOG", log.c_str(), 1);
  // The expected line shows the "streaming." prefix on the event name and each field written as
  // name=value after PERF.
  engine_perf_trace("tick", std::nullopt, {{"n", 1}});
  EXPECT_NE(read_log(log).find("PERF streaming.tick n=1\n"), std::string::npos);
}

}  // namespace
}  // namespace talvane
