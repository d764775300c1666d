/*
 * Drives BackendProcessManager against the real backend binary TALVANE_API_BIN and FakeBackend
 * listeners. ScriptedProcessControl records spawns, kills and terminations and injects failures.
 * Each test picks its own port, and SetUp points TALVANE_APP_DATA_DIR at a per-process temp
 * directory that TearDown removes. The tests cover status with nothing running, starting, reusing
 * and replacing a crashed child, port takeover, start failures, a broken lock and stopping a
 * foreign backend.
 */
#include "desktop/backend/backend_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "desktop/backend/fake_backend.h"
#include "desktop/platform/scripted_process_control.h"

namespace talvane::desktop {
namespace {

using testing::FakeBackend;
using testing::ScriptedProcessControl;

// Whether a child has ended and can be reaped (it is left unreaped). Its listening socket closes
// a moment before that, so a test that waits for the health check alone can come too early; and
// the main thread of a killed process shows as a zombie while its other threads are still being
// torn down, when waitpid does not report it yet.
bool can_be_reaped(pid_t pid) {
  // WNOWAIT leaves the child reapable for the manager and WNOHANG returns at once; with no exited
  // child, si_pid keeps the zero set here, so the pid comparison tells the two cases apart.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// What became of the managed child, for a start that did not become healthy.
std::string describe_child(BackendProcessManager& manager, ProcessControl& processes) {
  auto guard = manager.state().lock();
  if (!guard || !guard->child()) return "no managed child";
  pid_t pid = *guard->child();
  // Uses the same ProcessControl as the manager, and reports an error, an exit status, or for a
  // live child the State line from /proc.
  auto exited = processes.child_exited(pid);
  if (!exited) return "child " + std::to_string(pid) + ": " + exited.error();
  if (exited->has_value()) {
    return "child " + std::to_string(pid) + " exited with status " + std::to_string(**exited);
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line, state;
  while (std::getline(status, line)) {
    if (line.rfind("State:", 0) == 0) state = line;
  }
  return "child " + std::to_string(pid) + " still running, " + state;
}

class BackendProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dir_ = std::filesystem::temp_directory_path() /
                ("talvane-ui-backend-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(data_dir_);
    setenv("TALVANE_APP_DATA_DIR", data_dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(data_dir_); }

  BackendLaunchConfig config(int port) {
    BackendLaunchConfig config;
    config.port = port;
    // This packaged path exists only when a test creates it, so by default the development binary
    // is spawned.
    config.packaged_candidates = {data_dir_ / "bin" / "talvane-api"};
    config.dev_backend = TALVANE_API_BIN;
    config.health_wait_seconds = 20;
    return config;
  }

  std::filesystem::path data_dir_;
  ScriptedProcessControl processes_;
};

TEST_F(BackendProcessTest, NothingRunningIsNotReachableAndNotManaged) {
  int port = testing::free_port();
  BackendProcessManager manager(processes_, config(port));
  auto status = manager.backend_status();
  EXPECT_FALSE(status.running);
  EXPECT_FALSE(status.managed);
  EXPECT_EQ(status.message, "Backend is not reachable");
  EXPECT_EQ(to_json(status).dump(),
            "{\"running\":false,\"managed\":false,\"apiUrl\":\"http://127.0.0.1:" +
                std::to_string(port) + "\",\"message\":\"Backend is not reachable\"}");
}

TEST_F(BackendProcessTest, StartsOnceReplacesACrashedChildAndKillsItAtStop) {
  int port = testing::free_port();
  BackendProcessManager manager(processes_, config(port));

  // A fresh port has no listener, so no takeover runs and the first start spawns the development
  // binary.
  auto first = manager.ensure_backend_started();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->message, "Backend started");
  EXPECT_TRUE(first->running && first->managed);
  ASSERT_EQ(processes_.spawned.size(), 1u);
  const auto& launch = processes_.spawned[0];
  EXPECT_EQ(launch.program, std::filesystem::path(TALVANE_API_BIN));
  EXPECT_TRUE(launch.null_streams);
  EXPECT_TRUE(launch.die_with_parent);
  std::vector<std::pair<std::string, std::string>> env = {{"API_HOST", "127.0.0.1"},
                                                          {"API_PORT", std::to_string(port)},
                                                          {"LANG", "en_US.UTF-8"},
                                                          {"LC_ALL", "en_US.UTF-8"}};
  EXPECT_EQ(launch.extra_env, env);

  auto again = manager.ensure_backend_started();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->message, "Backend is already managed");
  EXPECT_EQ(processes_.spawned.size(), 1u);

  // The child dies on its own: the next start notices, drops it and spawns a new one.
  pid_t crashed = *manager.state().lock()->child();
  kill(crashed, SIGKILL);
  while (backend_health_ok(port) || !can_be_reaped(crashed)) usleep(20000);
  auto replaced = manager.ensure_backend_started();
  ASSERT_TRUE(replaced.ok()) << replaced.error() << "; " << describe_child(manager, processes_);
  EXPECT_EQ(replaced->message, "Backend started");
  EXPECT_EQ(processes_.spawned.size(), 2u);
  pid_t second = *manager.state().lock()->child();
  EXPECT_NE(second, crashed);

  manager.stop_managed_backend();
  // Only the child in the slot is killed; the crashed one was never killed through ProcessControl.
  EXPECT_EQ(processes_.killed, std::vector<pid_t>{second});
  EXPECT_FALSE(manager.backend_status().managed);
  EXPECT_FALSE(backend_health_ok(port));
  manager.stop_managed_backend();  // a second stop finds nothing to do
  EXPECT_EQ(processes_.killed.size(), 1u);
}

TEST_F(BackendProcessTest, TakesThePortOverFromAnOlderHealthyBackend) {
  auto old = std::make_unique<FakeBackend>(FakeBackend::Mode::healthy);
  int port = old->port();
  // The leading space, the carriage return and the blank line exercise the parsing: only "4242"
  // may be terminated.
  processes_.owner_lines = " 4242\r\n\n";
  // Terminating stops the old listener, so the health probe turns false and the takeover succeeds
  // before the spawn.
  processes_.on_terminate = [&](const std::string&) { old->stop(); };
  BackendProcessManager manager(processes_, config(port));

  auto status = manager.ensure_backend_started();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->message, "Backend started");
  EXPECT_EQ(processes_.terminated, std::vector<std::string>{"4242"});
  auto requests = old->requests();
  ASSERT_FALSE(requests.empty());
  bool asked_to_stop = false;
  // The takeover sends the stop request among several health probes, so the test searches all
  // recorded requests for it.
  for (const auto& r : requests) asked_to_stop |= r == session_stop_request(port);
  EXPECT_TRUE(asked_to_stop);
  manager.stop_managed_backend();
}

TEST_F(BackendProcessTest, AnOlderBackendThatWillNotStopIsAnError) {
  FakeBackend old(FakeBackend::Mode::healthy);
  // Terminate does nothing here, so the fake keeps answering healthy through the 3-second takeover
  // wait, and the start fails before any spawn.
  processes_.owner_lines = "4242\n";
  BackendProcessManager manager(processes_, config(old.port()));
  auto status = manager.ensure_backend_started();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(),
            "An older Talvane backend is already running and could not be stopped. Quit Talvane "
            "completely and open it again.");
  EXPECT_TRUE(processes_.spawned.empty());
}

TEST_F(BackendProcessTest, AnUnrelatedListenerIsLeftAloneAndTheStartTimesOut) {
  // Unhealthy mode answers 503, so health_ok stays false: no takeover runs, a child is spawned,
  // and the start gives up once 2 whole seconds have passed.
  FakeBackend unrelated(FakeBackend::Mode::unhealthy);
  processes_.owner_lines = "4242\n";
  auto settings = config(unrelated.port());
  settings.health_wait_seconds = 2;
  BackendProcessManager manager(processes_, settings);
  auto status = manager.ensure_backend_started();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Backend process started but health check did not become ready");
  EXPECT_TRUE(processes_.terminated.empty());
  EXPECT_TRUE(manager.backend_status().managed);  // the child stays in the slot
  manager.stop_managed_backend();
}

TEST_F(BackendProcessTest, StartFailuresNameTheLocation) {
  auto packaged = data_dir_ / "bin" / "talvane-api";
  struct Case {
    bool packaged_exists;
    std::filesystem::path dev;
    std::string expected;
  } cases[] = {
      {true, TALVANE_API_BIN, "Failed to start bundled backend: Permission denied"},
      {false, TALVANE_API_BIN, "Failed to start dev backend: Permission denied"},
      {false, "",
       "Backend binary not found in the application resources, and the development "
       "backend is unavailable"},
  };
  for (const auto& c : cases) {
    // Clears any packaged binary left by the previous case; each case gets its own
    // ScriptedProcessControl whose spawns all fail.
    std::filesystem::remove_all(data_dir_ / "bin");
    if (c.packaged_exists) {
      std::filesystem::create_directories(packaged.parent_path());
      // Only existence is checked before spawning, so a text file is enough to make the packaged
      // path the one tried.
      std::ofstream(packaged) << "not a program";
    }
    ScriptedProcessControl processes;
    processes.spawn_error = "Permission denied";
    auto settings = config(testing::free_port());
    settings.dev_backend = c.dev;
    BackendProcessManager manager(processes, settings);
    auto status = manager.ensure_backend_started();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.expected);
    if (c.packaged_exists) {
      ASSERT_EQ(processes.spawned.size(), 1u);
      // The bundled attempt ran in the binary's own directory, and the dev backend was not tried
      // after it failed.
      EXPECT_EQ(processes.spawned[0].working_dir, packaged.parent_path());
    }
  }
}

TEST_F(BackendProcessTest, AnOperationThatFailsHoldingTheLockBreaksItForGood) {
  BackendProcessManager manager(processes_, config(testing::free_port()));
  // The throw leaves spawn_backend while the second guard holds the lock, so that guard marks the
  // state broken.
  processes_.throw_on_spawn = true;
  EXPECT_THROW(manager.ensure_backend_started(), std::runtime_error);
  processes_.throw_on_spawn = false;

  // Every later lock now yields nothing: starts fail as unavailable, status shows unmanaged and
  // stop kills nothing, while only the first spawn was ever attempted.
  auto status = manager.ensure_backend_started();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Backend process state is unavailable");
  EXPECT_FALSE(manager.backend_status().managed);
  manager.stop_managed_backend();
  EXPECT_TRUE(processes_.killed.empty());
  EXPECT_EQ(processes_.spawned.size(), 1u);
}

TEST_F(BackendProcessTest, StopAsksAForeignBackendToEndItsSessionButKillsNothing) {
  FakeBackend foreign(FakeBackend::Mode::healthy);
  BackendProcessManager manager(processes_, config(foreign.port()));
  // With an empty slot, stop only sends the session stop to whatever answers on the port.
  manager.stop_managed_backend();
  EXPECT_EQ(foreign.requests(), std::vector<std::string>{session_stop_request(foreign.port())});
  EXPECT_TRUE(processes_.killed.empty());
  EXPECT_TRUE(processes_.terminated.empty());
}

}  // namespace
}  // namespace talvane::desktop
