#include "tests/support/service_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/support/wait_until.h"

namespace talvane::testing {
namespace {

using namespace std::chrono_literals;

// The harness must notice a child that crashed or printed a sanitizer report, and must not
// blame one that ended normally or was stopped by the test.
TEST(ServiceProcessFault, CrashesAndSanitizerReportsAreFaults) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string script;
    int signal_to_send;  // 0: none
    bool fault;
  };
  const Case cases[] = {
      {"clean", "echo working >&2; exit 0", 0, false},
      {"asan", "echo '==7==ERROR: AddressSanitizer: heap-use-after-free' >&2; exit 1", 0, true},
      {"ubsan", "echo 'a.cpp:3:5: runtime error: signed integer overflow' >&2; exit 0", 0, true},
      {"crash", "kill -SEGV $$", 0, true},
      {"stopped by the test", "echo ready; exec sleep 30", SIGKILL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = dir.path() / "child.sh";
    std::ofstream(script) << "#!/bin/sh\n" << c.script << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ServiceProcess process({script, dir.path(), {}});
    if (c.signal_to_send != 0) {
      ASSERT_TRUE(process.wait_for_line("ready"));
      process.send_signal(c.signal_to_send);
    }
    ASSERT_TRUE(process.wait_for_exit(20s));
    EXPECT_EQ(process.fault().has_value(), c.fault);
  }
}

// A test killed on its time limit leaves no child behind: the child dies with the process that
// started it.
TEST(ServiceProcessLifetime, TheChildDiesWithTheTestThatStartedIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    ::close(fds[0]);
    ServiceProcess child({"/bin/sleep", "/", {}, {"60"}});
    const int pid = child.pid();
    (void)!::write(fds[1], &pid, sizeof pid);
    for (;;) ::pause();  // until killed, as a test on its time limit
  }
  ::close(fds[1]);
  int child = 0;
  ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(fds[0]);
  ASSERT_EQ(::kill(test, SIGKILL), 0);
  ASSERT_EQ(::waitpid(test, nullptr, 0), test);
  // Gone, or a zombie waiting for whoever adopted it.
  auto gone = [child] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  EXPECT_TRUE(wait_until(gone));
  if (!gone()) ::kill(child, SIGKILL);
}

// With a test output folder, a child's output and a temporary folder's log files outlast the test
// for the secrets check of the run.
TEST(ServiceProcessOutput, ChildOutputAndLogFilesAreKeptInTheTestOutputFolder) {
  TempDir kept;
  ASSERT_EQ(::setenv("TALVANE_TEST_OUTPUT_DIR", kept.path().c_str(), 1), 0);
  std::string folder_name;
  int pid = 0;
  {
    TempDir dir;
    folder_name = dir.path().filename().string();
    std::ofstream(dir.path() / "trace.log") << "a trace line\n";
    std::ofstream(dir.path() / "settings.json") << "{}\n";
    ServiceProcess process({"/bin/sh", dir.path(), {}, {"-c", "echo to-out; echo to-err >&2"}});
    pid = process.pid();
    ASSERT_TRUE(process.wait_for_exit(20s));
  }
  ::unsetenv("TALVANE_TEST_OUTPUT_DIR");
  auto text = [](const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  EXPECT_EQ(
      text(kept.path() / ("sh-" + std::to_string(::getpid()) + "-" + std::to_string(pid) + ".log")),
      "== standard output\nto-out\n== standard error\nto-err\n");
  EXPECT_EQ(text(kept.path() / folder_name / "trace.log"), "a trace line\n");
  EXPECT_FALSE(std::filesystem::exists(kept.path() / folder_name / "settings.json"));
}

}  // namespace
}  // namespace talvane::testing
