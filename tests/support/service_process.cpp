/*
 * Test helpers for child processes and raw loopback connections. TempDir makes a uniquely named
 * folder and removes it on destruction, first copying its .log files to TALVANE_TEST_OUTPUT_DIR
 * when that is set. ServiceProcess forks and execs a program with a small environment. Two reader
 * threads split its standard output and error into lines under one mutex and condition variable,
 * and wait_for_line, wait_for_port and fault wait on that condition variable. The destructor kills
 * a child that is still running, joins the readers and then saves both line lists. RawConnection
 * and raw_http_exchange send hand-written HTTP bytes and read replies with receives bounded by
 * poll.
 */
#include "tests/support/service_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <stdexcept>

namespace talvane::testing {

// Unset and empty both mean that no output is kept.
std::optional<std::filesystem::path> test_output_dir() {
  const char* dir = std::getenv("TALVANE_TEST_OUTPUT_DIR");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::filesystem::path(dir);
}

TempDir::TempDir() {
  std::random_device random;
  // The process id plus a random number keeps the folders of parallel test processes apart.
  path_ = std::filesystem::temp_directory_path() /
          ("talvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (auto kept = test_output_dir()) {
    namespace fs = std::filesystem;
    // The error_code overloads make an unreadable entry skip or end the walk instead of throwing
    // from a destructor.
    for (fs::recursive_directory_iterator it(path_, ignored), end; it != end;
         it.increment(ignored)) {
      if (!it->is_regular_file(ignored) || it->path().extension() != ".log") continue;
      // The relative layout is kept under the folder's own name: path_/a/b.log goes to
      // <kept>/<folder name>/a/b.log.
      fs::path copy = *kept / path_.filename() / fs::relative(it->path(), path_, ignored);
      fs::create_directories(copy.parent_path(), ignored);
      fs::copy_file(it->path(), copy, fs::copy_options::overwrite_existing, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

ServiceProcess::ServiceProcess(const ProcessOptions& options) {
  int pipe_fds[2];
  int error_fds[2];
  // O_CLOEXEC keeps these ends out of any exec; the copies dup2 makes in the child at 1 and 2 do
  // not carry the flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(error_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  // The child gets only PATH, with a fallback when unset, any LSAN_OPTIONS and options.env, not
  // the parent's whole environment.
  std::vector<std::string> env_text;
  const char* path = std::getenv("PATH");
  env_text.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  // The leak checker's suppressions a test was given hold for the programs it starts too.
  if (const char* leak_options = std::getenv("LSAN_OPTIONS");
      leak_options && !options.env.contains("LSAN_OPTIONS")) {
    env_text.push_back(std::string("LSAN_OPTIONS=") + leak_options);
  }
  for (const auto& [name, value] : options.env) env_text.push_back(name + "=" + value);
  // envp and argv point into env_text and arg_text, which are built before the fork because a
  // forked child of a threaded process should only make async-signal-safe calls such as dup2 and
  // execve.
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = options.program.string();
  std::vector<std::string> arg_text{program};
  arg_text.insert(arg_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : arg_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string working_dir = options.working_dir.string();
  name_ = options.program.filename().string();

  // Taken before the fork so that the child can check whether the parent it started from is still
  // alive.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A test killed on its time limit takes the child with it. The signal follows the thread
    // that forked, so a child must be started from a thread that outlives it (the tests' own).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);  // the test ended before the line above
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::dup2(error_fds[1], STDERR_FILENO);
    // The test runner may block signals; the child starts with none blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Exit code 126 means setup in the child failed and 127 means execve failed; wait_for_exit
    // reports both as plain exit codes.
    if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ::close(error_fds[1]);
  // The readers start after the parent closes its write ends, so read sees end of file once the
  // child and its descendants have closed theirs.
  reader_ = std::thread([this, fd = pipe_fds[0]] { read_output(fd, lines_, output_closed_); });
  error_reader_ =
      std::thread([this, fd = error_fds[0]] { read_output(fd, error_lines_, errors_closed_); });
}

ServiceProcess::~ServiceProcess() {
  // A zero timeout only polls, so a child that has already exited is reaped and not signalled.
  if (!wait_for_exit(std::chrono::milliseconds(0))) {
    send_signal(SIGKILL);
    wait_for_exit(std::chrono::seconds(10));
  }
  if (reader_.joinable()) reader_.join();
  if (error_reader_.joinable()) error_reader_.join();
  // Runs after the readers are joined, so the file holds every line received.
  keep_output();
}

void ServiceProcess::keep_output() const {
  auto kept = test_output_dir();
  if (!kept) return;
  std::error_code ignored;
  std::filesystem::create_directories(*kept, ignored);
  std::ofstream file(
      *kept / (name_ + "-" + std::to_string(::getpid()) + "-" + std::to_string(pid_) + ".log"));
  file << "== standard output\n";
  for (const auto& line : lines_) file << line << "\n";
  file << "== standard error\n";
  for (const auto& line : error_lines_) file << line << "\n";
}

// Runs on a reader thread until end of file or a read error. Complete lines are stored without
// their newline and each one wakes the waiters. Any unterminated tail is stored as a last line
// before closed is set, both under the mutex.
void ServiceProcess::read_output(int fd, std::vector<std::string>& into, bool& closed) {
  std::string pending;
  char buffer[4096];
  while (true) {
    auto n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried, not taken as the end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::lock_guard lock(mutex_);
      into.push_back(pending.substr(0, newline));
      pending.erase(0, newline + 1);
      changed_.notify_all();
    }
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  if (!pending.empty()) into.push_back(pending);
  closed = true;
  changed_.notify_all();
}

// Every line received so far counts, including lines received before the call; the first match is
// returned. Returns empty once output has closed without a match or the timeout passes.
std::optional<std::string> ServiceProcess::wait_for_line(const std::string& text,
                                                         std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) {
        found = line;
        return true;
      }
    }
    return output_closed_;
  });
  return found;
}

std::optional<int> ServiceProcess::wait_for_port(std::chrono::milliseconds timeout) {
  auto line = wait_for_line("running on http://", timeout);
  if (!line) return std::nullopt;
  std::smatch match;
  if (!std::regex_search(*line, match, std::regex(R"(:(\d+)$)"))) return std::nullopt;
  return std::stoi(match[1]);
}

void ServiceProcess::send_signal(int signal_number) {
  {
    std::lock_guard lock(mutex_);
    // Recorded before kill so that fault can tell the signals sent here from others.
    signals_sent_.push_back(signal_number);
  }
  ::kill(pid_, signal_number);
}

std::optional<int> ServiceProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  // Cached because a reaped child cannot be waited for again.
  if (exit_status_) return exit_status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    auto done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Death by signal is encoded as 128 plus the signal, so SIGKILL (9) gives 137; fault reads
      // the signal back from that.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    // A failing waitpid, such as one with no such child, returns empty at once instead of waiting
    // out the timeout.
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> ServiceProcess::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> ServiceProcess::error_lines() {
  std::lock_guard lock(mutex_);
  return error_lines_;
}

std::optional<std::string> ServiceProcess::fault() {
  auto status = wait_for_exit(std::chrono::milliseconds(0));
  if (status) {
    // A report is written before the child ends; wait for the rest of it.
    std::unique_lock lock(mutex_);
    // A child that has ended may still be writing its report through the pipe, so this waits up to
    // five seconds for standard error to close.
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return errors_closed_; });
  }
  std::lock_guard lock(mutex_);
  for (const auto& line : error_lines_) {
    if (line.find("ERROR: AddressSanitizer") != std::string::npos ||
        line.find("ERROR: LeakSanitizer") != std::string::npos ||
        line.find("WARNING: ThreadSanitizer") != std::string::npos ||
        line.find("runtime error:") != std::string::npos) {
      std::string report;
      for (const auto& each : error_lines_) report += each + "\n";
      return "sanitizer report on standard error:\n" + report;
    }
  }
  // Under the encoding above, a status over 128 counts as a signal; it is reported only when the
  // signal was not sent through send_signal.
  if (status && *status > 128) {
    int signal_number = *status - 128;
    bool ours =
        std::find(signals_sent_.begin(), signals_sent_.end(), signal_number) != signals_sent_.end();
    if (!ours) return "ended by signal " + std::to_string(signal_number);
  }
  return std::nullopt;
}

// Returns a connected TCP socket that the caller must close, or -1 when the socket or the connect
// fails.
int connect_loopback(int port) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

namespace {

// Reads what arrives within the deadline; false on end of stream, error or time-out.
bool read_more(int sock, std::string& into, std::chrono::steady_clock::time_point deadline) {
  // Whole milliseconds left; once the deadline has passed it returns false without polling.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd ready{sock, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[4096];
  auto n = ::recv(sock, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  into.append(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace

RawConnection::RawConnection(int port) : sock_(connect_loopback(port)) {}

RawConnection::~RawConnection() {
  if (sock_ >= 0) ::close(sock_);
}

// Bytes beyond one response stay in pending_ for the next call. Returns empty when there is no
// socket, the send is short, or the stream ends or times out before a whole response.
std::string RawConnection::exchange(const std::string& request, std::chrono::milliseconds timeout) {
  if (sock_ < 0) return {};
  // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
  if (::send(sock_, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return {};
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto header_end = pending_.find("\r\n\r\n");
    if (header_end != std::string::npos) {
      std::smatch match;
      std::string headers = pending_.substr(0, header_end);
      size_t length = 0;
      // The header name is matched case-insensitively; without it the response is taken to end at
      // the blank line.
      if (std::regex_search(headers, match,
                            std::regex("Content-Length: (\\d+)", std::regex::icase))) {
        length = std::stoul(match[1]);
      }
      // Headers of 100 bytes with Content-Length 12 give 100 + 4 + 12 = 116 bytes in total.
      size_t total = header_end + 4 + length;
      if (pending_.size() >= total) {
        auto response = pending_.substr(0, total);
        pending_.erase(0, total);
        return response;
      }
    }
    if (!read_more(sock_, pending_, deadline)) return {};
  }
}

// True when the peer closes or receiving fails; data that arrives is thrown away while it keeps
// waiting, and it returns false when the time runs out.
bool RawConnection::closed_by_server(std::chrono::milliseconds timeout) {
  if (sock_ < 0) return true;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string ignored;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{sock_, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is clamped at zero, so poll never gets a negative timeout, which would
    // block without limit.
    if (::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) return false;
    char buffer[256];
    if (::recv(sock_, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

// Gathers everything until the peer closes, a receive fails or the deadline passes, and returns
// what arrived, possibly nothing.
std::string read_until_closed(int sock, std::chrono::milliseconds timeout) {
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (read_more(sock, received, deadline)) {
  }
  return received;
}

// Uses one connection per request and closes it afterwards; returns empty when the connect or the
// send fails.
std::string raw_http_exchange(int port, const std::string& request,
                              std::chrono::milliseconds timeout) {
  int sock = connect_loopback(port);
  if (sock < 0) return {};
  std::string received;
  if (::send(sock, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    received = read_until_closed(sock, timeout);
  }
  ::close(sock);
  return received;
}

}  // namespace talvane::testing
