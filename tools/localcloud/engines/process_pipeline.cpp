/*
 * Runs a chain of programs joined by pipes, without a shell, and talks to it. start makes a pipe
 * for each link and spawns each stage with posix_spawnp, keeping only the write end of the first
 * pipe and the read end of the last. write_all feeds the first stage, and read_until collects the
 * last stage's output and hands back one terminated record at a time. stop closes both ends, sends
 * SIGTERM to each child and reaps it. start calls stop first, so a pipeline can be restarted, and
 * split_pipeline turns a command line into the stage vectors start takes.
 */
#include "tools/localcloud/engines/process_pipeline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace talvane::localcloud {
namespace {

// Setting the descriptor to -1 makes a second call do nothing, so stop can run any number of
// times.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Starts one stage with `in` and `out` as its standard input and output. The pipe ends are made
// close-on-exec, so the child keeps only the two it is given here.
Result<pid_t> spawn_stage(const std::vector<std::string>& argv, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The dup2 in the child clears close-on-exec on the new descriptors 0 and 1, so they survive the
  // exec while the pipe ends they came from are closed.
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  // A fresh signal state: the server blocks its stop signals and ignores SIGPIPE, and a child
  // must still end on them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGTERM, SIGINT}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp looks up args[0] on PATH and returns an error number instead of setting errno, so
  // strerror is given `failed`.
  int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return Error{"cannot start " + argv[0] + ": " + std::strerror(failed)};
  return pid;
}

}  // namespace

ProcessPipeline::~ProcessPipeline() {
  stop();
}

Status ProcessPipeline::start(const std::vector<std::vector<std::string>>& stages) {
  stop();
  if (stages.empty()) return Error{"no program to start"};
  int first[2];
  // input_ is stored before any stage starts, so the stop calls on the failure paths below close
  // it as well.
  if (::pipe2(first, O_CLOEXEC) != 0) return Error{"cannot make a pipe"};
  input_ = first[1];
  int in = first[0];
  for (const auto& argv : stages) {
    if (argv.empty()) {
      ::close(in);
      stop();
      return Error{"an empty stage in the pipeline"};
    }
    int next[2];
    if (::pipe2(next, O_CLOEXEC) != 0) {
      ::close(in);
      stop();
      return Error{"cannot make a pipe"};
    }
    // The parent closes its copies of the ends it hands to the child. If it kept the write end
    // open, the next stage would never see end of file after the previous stage exits.
    auto pid = spawn_stage(argv, in, next[1]);
    ::close(in);
    ::close(next[1]);
    in = next[0];
    if (!pid) {
      ::close(in);
      stop();
      return Error{pid.error()};
    }
    children_.push_back(*pid);
  }
  output_ = in;
  buffered_.clear();
  return ok_status();
}

void ProcessPipeline::stop() {
  close_fd(input_);
  close_fd(output_);
  // Every child is signalled before any is waited for. The input closed just above also lets each
  // stage see end of file.
  for (pid_t pid : children_) ::kill(pid, SIGTERM);
  for (pid_t pid : children_) {
    // Only EINTR retries the wait; any other error, such as the child already being reaped, ends
    // it.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  children_.clear();
  buffered_.clear();
}

bool ProcessPipeline::write_all(std::string_view bytes) {
  if (input_ < 0) return false;
  // A stage that died must give EPIPE here, not end this process with SIGPIPE.
  sigset_t pipe_signal, old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // Blocking SIGPIPE for this thread only means a write to a dead stage leaves the signal pending,
  // and the write itself fails with EPIPE.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  bool ok = true;
  while (!bytes.empty()) {
    ssize_t written = ::write(input_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes, or any error other than EINTR, is taken to mean the pipeline is gone.
    if (written <= 0) {
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (!ok) {
    // Take the SIGPIPE this write raised, so it is not delivered once the mask is restored.
    timespec zero{0, 0};
    // The zero timeout makes sigtimedwait only consume a SIGPIPE that is already pending; it never
    // waits for one.
    while (sigtimedwait(&pipe_signal, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return ok;
}

Result<std::string> ProcessPipeline::read_until(char terminator,
                                                std::chrono::milliseconds timeout) {
  if (output_ < 0) return Error{"the pipeline is not running"};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The buffer is searched before polling, so a record that an earlier read already pulled in
    // comes back at once.
    if (auto at = buffered_.find(terminator); at != std::string::npos) {
      std::string out = buffered_.substr(0, at + 1);
      buffered_.erase(0, at + 1);
      return out;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Error{"no answer in time"};
    pollfd wait{output_, POLLIN, 0};
    int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that times out loops back, and the deadline check above then returns the error.
    if (ready <= 0) continue;  // the deadline check above ends the wait
    char chunk[4096];
    ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 means the last stage closed its output.
    if (got <= 0) return Error{"the pipeline ended"};
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

// For example, "a 'b c' | d" gives {{"a", "b c"}, {"d"}}. Stages left empty by a leading, trailing
// or doubled "|" are removed at the end.
std::vector<std::vector<std::string>> split_pipeline(std::string_view text) {
  std::vector<std::vector<std::string>> stages(1);
  std::string word;
  bool in_word = false, quoted = false;
  auto end_word = [&] {
    if (in_word) stages.back().push_back(word);
    word.clear();
    in_word = false;
  };
  for (char c : text) {
    if (quoted) {
      if (c == '\'') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '\'') {
      // Marking in_word on the opening quote keeps '' as an empty argument, and it joins quoted
      // text with any letters next to it into one word.
      quoted = in_word = true;
    } else if (c == '|') {
      end_word();
      stages.emplace_back();
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      end_word();
    } else {
      word += c;
      in_word = true;
    }
  }
  end_word();
  std::erase_if(stages, [](const auto& stage) { return stage.empty(); });
  return stages;
}

}  // namespace talvane::localcloud
