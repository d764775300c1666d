/*
 * Starts programs with fork and execve, with no shell involved, in four shapes: a child the caller
 * reaps, a detached grandchild, a run whose output is captured, and a silent run to completion.
 * Each start first builds an ExecPlan in the parent. fork_reporting then forks and waits on a
 * close-on-exec pipe, into which the child writes an errno only when chdir, the second fork or
 * exec fails. A successful exec closes that pipe empty, so the parent knows the outcome before it
 * returns. Exit statuses are decoded the shell's way, with a death by signal reported as 128 plus
 * the signal number.
 */
#include "desktop/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <system_error>

// The process environment, copied into each child's envp after the variables named in extra_env
// are removed.
extern char** environ;

namespace talvane::desktop {
namespace {

std::string errno_text(int code) {
  return std::generic_category().message(code);
}

// A program named without a slash is looked up on PATH here, before fork, where allocating is
// still allowed.
std::string resolve_program(const std::filesystem::path& program) {
  const std::string name = program.string();
  // A name that contains a slash, such as ./tool or /usr/bin/env, is used as given, with no
  // search.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  // When PATH is unset, this fixed list of directories is searched.
  std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry, as in ":/usr/bin", stands for the current directory.
    auto candidate = (dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  // When no directory holds an executable match, the bare name is returned, and the failure of
  // execve then becomes the start error.
  return name;
}

// Everything the child needs, built before fork so the child only makes system calls.
struct ExecPlan {
  std::string program;
  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string working_dir;

  explicit ExecPlan(const LaunchOptions& options)
      : program(resolve_program(options.program)), working_dir(options.working_dir.string()) {
    // argv[0] is the program as the caller wrote it, not the resolved path.
    argv_text.push_back(options.program.string());
    for (const auto& arg : options.args) argv_text.push_back(arg);
    std::map<std::string, std::string> overrides(options.extra_env.begin(),
                                                 options.extra_env.end());
    // Inherited variables whose name appears in extra_env are skipped, so with TALVANE_X=set the
    // child sees only that value, appended after the rest.
    for (char** entry = environ; *entry; ++entry) {
      std::string_view text(*entry);
      auto eq = text.find('=');
      if (eq != std::string_view::npos && overrides.count(std::string(text.substr(0, eq)))) {
        continue;
      }
      env_text.emplace_back(text);
    }
    for (const auto& [name, value] : options.extra_env) env_text.push_back(name + "=" + value);
    // Pointers are taken only after every string has been pushed, because growing the vector may
    // move the buffers of short strings. Both arrays end in the null entry that execve requires.
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
  }
};

struct ChildStreams {
  int in = -1;  // -1: /dev/null
  int out = -1;
  int err = -1;
};

// Runs in the forked child: only async-signal-safe calls. Reports a failure to exec through
// `report_fd` (close-on-exec, so a successful exec closes it silently).
[[noreturn]] void exec_child(const ExecPlan& plan, const ChildStreams& streams, bool null_streams,
                             pid_t parent, bool die_with_parent, int report_fd) {
  // Checking the parent after prctl catches a parent that died between fork and prctl, which the
  // death signal alone would miss.
  if (die_with_parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
  }
  int null_fd = -1;
  // /dev/null is opened only when some stream needs it; if the open fails, that stream keeps the
  // inherited descriptor.
  if (null_streams || streams.in < 0 || streams.out < 0 || streams.err < 0) {
    null_fd = open("/dev/null", O_RDWR);
  }
  auto wire = [&](int from, int to) {
    int source = from >= 0 ? from : null_fd;
    // dup2 clears close-on-exec on the new descriptor, so pipe ends made with O_CLOEXEC survive
    // exec only as 0, 1 and 2.
    if (source >= 0) dup2(source, to);
  };
  if (null_streams) {
    wire(-1, 0);
    wire(-1, 1);
    wire(-1, 2);
  } else {
    wire(streams.in, 0);
    wire(streams.out, 1);
    wire(streams.err, 2);
  }
  // Signals the shell ignores or blocks must not stay so in the child.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  // A failed chdir is reported like a failed exec, so a missing directory comes back as the ENOENT
  // text.
  if (!plan.working_dir.empty() && chdir(plan.working_dir.c_str()) != 0) {
    int code = errno;
    [[maybe_unused]] auto n = write(report_fd, &code, sizeof code);
    _exit(127);
  }
  // execve returns only on failure; its errno goes to the parent.
  execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  int code = errno;
  [[maybe_unused]] auto n = write(report_fd, &code, sizeof code);
  _exit(127);
}

struct Forked {
  pid_t pid;
  int exec_error;  // what the child reported; 0 when its exec succeeded
};

// Forks; the child runs `in_child(report_fd)`, which never returns and writes an errno to the
// close-on-exec descriptor when it cannot exec. Waits until the report channel closes.
template <typename ChildBody>
Result<Forked> fork_reporting(ChildBody in_child) {
  int report[2];
  // O_CLOEXEC makes a successful exec in the child close the write end without writing anything.
  if (pipe2(report, O_CLOEXEC) != 0) return Error{errno_text(errno)};
  pid_t pid = fork();
  if (pid < 0) {
    int code = errno;
    close(report[0]);
    close(report[1]);
    return Error{errno_text(code)};
  }
  if (pid == 0) {
    close(report[0]);
    in_child(report[1]);
    // Covers a child body that returns, so the child never goes on into the parent's code.
    _exit(127);
  }
  // The parent must drop its own write end, or read would never reach end-of-file after a
  // successful exec.
  close(report[1]);
  int code = 0;
  ssize_t got;
  // Reads 0 bytes once every write end is closed (exec succeeded or the child exited), or the full
  // errno the child wrote; a short read counts as success.
  do {
    got = read(report[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  return Forked{pid, got == static_cast<ssize_t>(sizeof code) ? code : 0};
}

// Forks and execs; the child's pid, or the errno text of a failed exec.
Result<pid_t> fork_exec(const LaunchOptions& options, const ChildStreams& streams) {
  ExecPlan plan(options);
  pid_t parent = getpid();
  auto forked = fork_reporting([&](int report_fd) {
    exec_child(plan, streams, options.null_streams, parent, options.die_with_parent, report_fd);
  });
  if (!forked) return Error{forked.error()};
  if (forked->exec_error != 0) {
    // The child has already called _exit(127); reaping it here leaves no zombie behind.
    waitpid(forked->pid, nullptr, 0);
    return Error{errno_text(forked->exec_error)};
  }
  return forked->pid;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137; any other status gives -1.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Result<pid_t> launch_process(const LaunchOptions& options) {
  return fork_exec(options, {});
}

Status launch_detached(const LaunchOptions& options) {
  // The middle child only forks the real one and exits; the grandchild belongs to init from then
  // on, and its exec result still comes back on the report channel.
  ExecPlan plan(options);
  pid_t parent = getpid();
  auto forked = fork_reporting([&](int report_fd) {
    // The middle child starts a new session, so the grandchild leaves the caller's process group
    // and terminal.
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) {
      int code = errno;
      // A failed second fork is reported through the same channel as a failed exec.
      [[maybe_unused]] auto n = write(report_fd, &code, sizeof code);
      _exit(127);
    }
    // The grandchild inherits report_fd, so the parent's read waits for its exec, or for its
    // report, even after the middle child has exited.
    if (grandchild == 0) exec_child(plan, {}, true, parent, false, report_fd);
    _exit(0);
  });
  if (!forked) return Error{forked.error()};
  // Reaps the middle child, which exits as soon as it has forked.
  waitpid(forked->pid, nullptr, 0);
  if (forked->exec_error != 0) return Error{errno_text(forked->exec_error)};
  return ok_status();
}

Result<CapturedRun> run_captured(const LaunchOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return Error{errno_text(errno)};
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    int code = errno;
    close(out_pipe[0]);
    close(out_pipe[1]);
    return Error{errno_text(code)};
  }
  LaunchOptions piped = options;
  // Clearing null_streams makes exec_child wire up the pipes; standard input still goes to
  // /dev/null because its slot is -1.
  piped.null_streams = false;
  auto pid = fork_exec(piped, {-1, out_pipe[1], err_pipe[1]});
  // The parent closes its write ends at once, so each pipe reaches end-of-file once the child and
  // anything it started have closed theirs.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!pid) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return Error{pid.error()};
  }
  CapturedRun run;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  char buffer[4096];
  // Both pipes are drained together, so a child that fills one pipe's buffer never stalls while
  // the other is being read.
  while (open_count > 0) {
    // A poll failure other than EINTR ends the reading; the descriptors still open are closed
    // below.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  // The child is waited for only after both streams have closed; a failed wait gives -1.
  run.exit_status = wait_child(*pid).value_or(-1);
  return run;
}

Result<int> run_and_wait(const LaunchOptions& options) {
  LaunchOptions quiet = options;
  // The streams go to /dev/null whatever the caller set.
  quiet.null_streams = true;
  auto pid = fork_exec(quiet, {});
  if (!pid) return Error{pid.error()};
  return wait_child(*pid).value_or(-1);
}

Result<std::optional<int>> poll_child(pid_t pid) {
  int status = 0;
  pid_t got;
  do {
    // WNOHANG returns 0 while the child runs; once the child has been reaped, waitpid fails
    // (ECHILD) and that becomes the error.
    got = waitpid(pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Error{errno_text(errno)};
  if (got == 0) return std::optional<int>{};
  return std::optional<int>{decode_status(status)};
}

std::optional<int> wait_child(pid_t pid) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::nullopt;
  return decode_status(status);
}

}  // namespace talvane::desktop
