/*
 * Tests the event filter against the debug switches and TALVANE_PERF_TRACE, and the file the lines
 * land in. Each test gets its own temporary directory named by process id and test name, and both
 * environment variables are cleared before and after each test, since the trace reads them on
 * every call.
 */
#include "backend/api_server/http/api_trace_events.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace talvane {
namespace {

class ApiPerfTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("talvane-perf-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    unsetenv("TALVANE_PERF_TRACE");
    unsetenv("TALVANE_PERF_LOG");
  }
  void TearDown() override {
    unsetenv("TALVANE_PERF_TRACE");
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

TEST_F(ApiPerfTraceTest, EventFilterFollowsTheSwitchesInOrder) {
  struct Case {
    bool debug, performance_debug;
    const char* perf_trace;  // nullptr: unset
    const char* event;
    bool logged;
  };
  // " Off " disables tracing even under debug, so the value is matched regardless of surrounding
  // spaces and case. An unset variable or "maybe" leaves tracing on.
  const Case cases[] = {
      {false, false, nullptr, "runner_ready", true},
      {false, false, nullptr, "start_session_response", true},
      {false, false, nullptr, "runner_started", false},
      {false, true, nullptr, "runner_started", true},
      {false, true, nullptr, "live_credentials_fetch", true},
      {false, true, nullptr, "session_stop", false},
      {true, false, nullptr, "session_stop", true},
      {true, true, " Off ", "runner_ready", false},
      {true, false, "maybe", "anything", true},
  };
  for (const auto& c : cases) {
    if (c.perf_trace) {
      setenv("TALVANE_PERF_TRACE", c.perf_trace, 1);
    } else {
      unsetenv("TALVANE_PERF_TRACE");
    }
    ApiPerfTrace trace(c.debug, c.performance_debug, dir_);
    EXPECT_EQ(trace.should_log_perf_event(c.event), c.logged)
        << c.event << " debug=" << c.debug << " perf=" << c.performance_debug;
  }
}

// The 20 characters before "PERF" are the timestamp "YYYY-MM-DD HH:MM:SS" and a space, so offset 4
// is the date's first dash and offset 13 the time's first colon.
TEST_F(ApiPerfTraceTest, AppendsTimestampedLinesToTheAppDataLogOrTheConfiguredOne) {
  ApiPerfTrace trace(true, false, dir_);
  trace.perf_trace("health", std::nullopt, {{"ok", true}});
  auto text = read_log(dir_ / "talvane_perf_trace.log");
  // "YYYY-MM-DD HH:MM:SS PERF api.health ok=True\n"
  ASSERT_EQ(text.size(), 20 + std::string("PERF api.health ok=True\n").size()) << text;
  EXPECT_EQ(text.substr(4, 1), "-");
  EXPECT_EQ(text.substr(13, 1), ":");
  EXPECT_EQ(text.substr(19), " PERF api.health ok=True\n");

  auto other = dir_ / "nested" / "other.log";
  // The "nested" directory does not exist yet, so the append must create it.
  setenv("TALVANE_PERF_LOG", other.c_str(), 1);
  trace.perf_trace("second");
  EXPECT_NE(read_log(other).find("PERF api.second"), std::string::npos);

  // "false" stops the line from being written even though debug is on.
  setenv("TALVANE_PERF_TRACE", "false", 1);
  trace.perf_trace("third");
  EXPECT_EQ(read_log(other).find("third"), std::string::npos);
}

}  // namespace
}  // namespace talvane
