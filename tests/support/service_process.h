#pragma once
// Starts a real program (talvane-api, talvane-localcloud) as a child process for integration
// tests: its own environment, working directory, captured standard output and standard error,
// and the port it reports.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvane::testing {

// Where the tests keep what they wrote for a later look (the secrets check of scripts/test reads
// it): the folder TALVANE_TEST_OUTPUT_DIR names, or none.
std::optional<std::filesystem::path> test_output_dir();

// A fresh folder under the system temp directory, removed with the object. Its log files
// ("*.log") are copied to the test output folder first, when there is one.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ProcessOptions {
  std::filesystem::path program;
  std::filesystem::path working_dir;
  // The child gets exactly these variables (plus PATH, and the test's LSAN_OPTIONS).
  std::map<std::string, std::string> env;
  std::vector<std::string> args = {};  // after the program name
};

class ServiceProcess {
 public:
  explicit ServiceProcess(const ProcessOptions& options);
  // Kills the child if it still runs; its standard output and error then go to a file in the
  // test output folder, when there is one.
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Waits for a standard-output line containing `text`; the whole line, or none on time-out or
  // exit.
  std::optional<std::string> wait_for_line(
      const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The port from "running on http://host:port", waiting for that line.
  std::optional<int> wait_for_port(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  void send_signal(int signal_number);
  // The exit status (or 128 + signal), or none when it did not end in time.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  std::vector<std::string> lines();
  std::vector<std::string> error_lines();
  int pid() const { return static_cast<int>(pid_); }

  // What went wrong with the child, if anything: a sanitizer report on its standard error, or an
  // end by a signal the test did not send. Checked by every test that starts a child.
  std::optional<std::string> fault();

 private:
  void read_output(int fd, std::vector<std::string>& into, bool& closed);
  void keep_output() const;

  std::string name_;
  pid_t pid_ = -1;
  std::thread reader_;
  std::thread error_reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::string> error_lines_;
  bool output_closed_ = false;
  bool errors_closed_ = false;
  std::optional<int> exit_status_;
  std::vector<int> signals_sent_;
};

// One client connection kept open across several requests.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends the bytes and reads one response (headers and a Content-Length body); empty when the
  // server closed the connection or nothing came in time.
  std::string exchange(const std::string& request,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the server has closed its side (reads end of stream within `timeout`).
  bool closed_by_server(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  int sock_ = -1;
  std::string pending_;
};

// A blocking TCP connection to 127.0.0.1:port, or -1.
int connect_loopback(int port);

// Everything received on `sock` until the peer closes, bounded by `timeout`.
std::string read_until_closed(int sock, std::chrono::milliseconds timeout);

// A raw HTTP/1.1 exchange on a fresh connection: sends `request` bytes, returns every byte
// received until the server closes (bounded by `timeout`).
std::string raw_http_exchange(int port, const std::string& request,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace talvane::testing
