/*
 * Implements the Linux process control. Child starts pass through a Launcher, a single thread
 * owned by this object, while polling, killing and signalling run on the caller's thread.
 * spawn_child queues a job and blocks until the Launcher thread has forked, so the death signal of
 * a die_with_parent child is tied to that long-lived thread, not to the caller's. Port owners are
 * found in two passes: first the inodes of the sockets listening on the port, from /proc/net/tcp
 * and tcp6, then a match of every numeric /proc entry's fd links against those inodes.
 */
#include "desktop/platform/process_control.h"

#include <signal.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "common/env.h"

namespace talvane::desktop {
namespace {

// Socket inodes of listening TCP sockets on `port`, from /proc/net/tcp and tcp6.
std::set<std::string> listening_inodes(int port, bool& readable) {
  std::set<std::string> inodes;
  readable = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    if (!in) continue;
    // The lookup counts as possible when either table opens, so a missing tcp6 alone does not stop
    // it.
    readable = true;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state != "0A") continue;  // LISTEN
      auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      unsigned value = 0;
      auto text = local.substr(colon + 1);
      // The local address ends in the port in hex, so 0100007F:1F90 is port 8080; text that does
      // not parse leaves value at 0.
      std::from_chars(text.data(), text.data() + text.size(), value, 16);
      if (static_cast<int>(value) == port) inodes.insert(inode);
    }
  }
  return inodes;
}

}  // namespace

class LinuxProcessControl::Launcher {
 public:
  Launcher() : thread_([this] { run(); }) {}
  ~Launcher() {
    {
      std::lock_guard lock(mutex_);
      // Setting ending_ under the lock keeps the thread from missing it between its check and its
      // sleep.
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  Result<pid_t> launch(const LaunchOptions& options) {
    std::promise<Result<pid_t>> launched;
    auto result = launched.get_future();
    {
      std::lock_guard lock(mutex_);
      // The job refers to the caller's promise and options; they stay alive because launch blocks
      // on the future until the job has run.
      jobs_.push_back([&] { launched.set_value(launch_process(options)); });
    }
    changed_.notify_all();
    return result.get();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
      // Jobs still queued at the end are run: their callers are waiting for them.
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // The lock is released while the job forks, so other callers can queue in the meantime.
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool ending_ = false;
  std::thread thread_;  // last: starts once the rest is in place
};

LinuxProcessControl::LinuxProcessControl() : launcher_(std::make_unique<Launcher>()) {}

LinuxProcessControl::~LinuxProcessControl() = default;

Result<pid_t> LinuxProcessControl::spawn_child(const LaunchOptions& options) {
  return launcher_->launch(options);
}

Result<std::optional<int>> LinuxProcessControl::child_exited(pid_t pid) {
  return poll_child(pid);
}

void LinuxProcessControl::kill_and_reap(pid_t pid) {
  kill(pid, SIGKILL);
  // The blocking wait returns once the killed child has been reaped; errors from both calls are
  // dropped.
  wait_child(pid);
}

std::optional<std::string> LinuxProcessControl::port_owner_lines(int port) {
  bool readable = false;
  auto inodes = listening_inodes(port, readable);
  // Neither table could be read, so the lookup cannot be made; this differs from the empty answer
  // below.
  if (!readable) return std::nullopt;
  std::string lines;
  if (inodes.empty()) return lines;
  std::error_code error;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", error)) {
    auto name = proc.path().filename().string();
    // Only numeric entries are processes; others, such as self, are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_error;
    // A process whose fd directory cannot be read, such as another user's, sets fd_error and is
    // skipped.
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fd_error)) {
      std::error_code link_error;
      auto target = std::filesystem::read_symlink(fd.path(), link_error).string();
      // "socket:[12345]"
      if (link_error || target.rfind("socket:[", 0) != 0) continue;
      // For socket:[12345], of size 14, substr(8, 5) gives 12345.
      if (inodes.count(target.substr(8, target.size() - 9))) {
        lines += name + "\n";
        // One match is enough, so each process is listed once, however many sockets it holds.
        break;
      }
    }
  }
  return lines;
}

void LinuxProcessControl::terminate(const std::string& pid_text) {
  auto pid = parse_whole_number(pid_text);
  // Only a positive number is signalled; kill would take 0 or a negative value as a process group
  // or as every process.
  if (pid && *pid > 0) kill(*pid, SIGTERM);
}

}  // namespace talvane::desktop
