/*
 * Exercises the child-process functions and LinuxProcessControl with real programs found on PATH.
 * The tests check that arguments reach a program literally, that extra environment, working
 * directory, both captured streams and the exit status all arrive, and that start failures come
 * back as the system's error text. Others spawn, poll, kill and reap children, one of them asked
 * for on a thread that ends at once. The last looks up port owners, using a FakeBackend that
 * listens in this process.
 */
#include "desktop/platform/process_control.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "desktop/backend/fake_backend.h"

namespace talvane::desktop {
namespace {

// Builds launch options that keep the default null_streams; run_captured overrides it.
LaunchOptions cmd(std::filesystem::path program, std::vector<std::string> args = {},
                  std::filesystem::path working_dir = {},
                  std::vector<std::pair<std::string, std::string>> env = {}) {
  LaunchOptions options;
  options.program = std::move(program);
  options.args = std::move(args);
  options.working_dir = std::move(working_dir);
  options.extra_env = std::move(env);
  return options;
}

TEST(ChildProcess, RunsProgramsWithoutAShell) {
  // A shell would expand the quote and the dollar sign; an argument vector passes them as they are.
  auto run = run_captured(cmd("printf", {"%s|%s", "a \"b\" $HOME", "c\\d"}));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->out, "a \"b\" $HOME|c\\d");
  EXPECT_EQ(run->exit_status, 0);

  // sh reads TALVANE_X from extra_env, writes oops to standard error and exits 3; the working
  // directory / only has to exist.
  auto env = run_captured(cmd("sh", {"-c", "printf %s \"$TALVANE_X\"; echo oops >&2; exit 3"}, "/",
                              {{"TALVANE_X", "set"}}));
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(env->out, "set");
  EXPECT_EQ(env->err, "oops\n");
  EXPECT_EQ(env->exit_status, 3);

  // pwd prints the directory that exec_child changed into before exec.
  auto cwd = run_captured(cmd("pwd", {}, "/tmp"));
  ASSERT_TRUE(cwd.ok());
  EXPECT_EQ(cwd->out, "/tmp\n");
}

TEST(ChildProcess, StartFailuresAreTheSystemErrorText) {
  auto missing = launch_process(cmd("/nonexistent/program"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  // A bare name that is not found on PATH also fails in execve with ENOENT.
  EXPECT_EQ(run_and_wait(cmd("no-such-program-anywhere")).error(), "No such file or directory");
  EXPECT_EQ(launch_detached(cmd("/nonexistent/program")).error(), "No such file or directory");
  // A missing working directory fails in chdir and is reported with the same text.
  EXPECT_EQ(run_and_wait(cmd("true", {}, "/nonexistent/dir")).error(), "No such file or directory");
  EXPECT_TRUE(launch_detached(cmd("true")).ok());
}

TEST(ChildProcess, PollsKillsAndReapsAChild) {
  LinuxProcessControl processes;
  auto pid = processes.spawn_child(cmd("sleep", {"30"}));
  ASSERT_TRUE(pid.ok());
  auto running = processes.child_exited(*pid);
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->has_value());
  processes.kill_and_reap(*pid);
  EXPECT_FALSE(processes.child_exited(*pid).ok());  // reaped: no longer our child

  auto quick = processes.spawn_child(cmd("sh", {"-c", "exit 5"}));
  ASSERT_TRUE(quick.ok());
  std::optional<int> status;
  // Polls up to 200 times at 10 ms, about two seconds, for the quick child to exit.
  for (int i = 0; i < 200 && !status; ++i) {
    auto exited = processes.child_exited(*quick);
    ASSERT_TRUE(exited.ok());
    status = *exited;
    if (!status) usleep(10000);
  }
  EXPECT_EQ(status, 5);
}

// A child that dies with its parent must outlive the short command thread that asked for it. The
// child ends on its own after a second with status 7; the kill it would get when the asking
// thread ends reads as 137.
TEST(ChildProcess, AChildAskedForOnAShortLivedThreadOutlivesThatThread) {
  LinuxProcessControl processes;
  auto options = cmd("sh", {"-c", "sleep 1; exit 7"});
  options.die_with_parent = true;
  Result<pid_t> pid = Error{"not started"};
  // The spawning thread has ended before the polling starts.
  std::thread([&] { pid = processes.spawn_child(options); }).join();
  ASSERT_TRUE(pid.ok()) << pid.error();
  std::optional<int> status;
  // 2000 polls of 10 ms allow about twenty seconds for the one-second child.
  for (int i = 0; i < 2000 && !status; ++i) {
    auto exited = processes.child_exited(*pid);
    ASSERT_TRUE(exited.ok());
    status = *exited;
    if (!status) usleep(10000);
  }
  EXPECT_EQ(status, 7);
}

TEST(ChildProcess, FindsTheListenersOfAPort) {
  LinuxProcessControl processes;
  testing::FakeBackend listener;
  auto owners = processes.port_owner_lines(listener.port());
  ASSERT_TRUE(owners.has_value());
  // The fake backend listens in this very process, so this process's ID is the only owner.
  EXPECT_EQ(*owners, std::to_string(getpid()) + "\n");
  auto nobody = processes.port_owner_lines(testing::free_port());
  ASSERT_TRUE(nobody.has_value());
  // An unused port gives an empty string, not nothing.
  EXPECT_EQ(*nobody, "");
}

}  // namespace
}  // namespace talvane::desktop
