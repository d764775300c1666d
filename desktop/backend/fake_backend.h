#pragma once
// A stand-in backend for tests: a loopback listener on a free port that answers every request
// with a fixed reply (or holds the connection without answering), and keeps the request bytes.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvane::desktop::testing {

class FakeBackend {
 public:
  enum class Mode { healthy, unhealthy, silent };

  explicit FakeBackend(Mode mode = Mode::healthy, int port = 0);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  int port() const { return port_; }
  void set_mode(Mode mode) { mode_ = mode; }
  // Stops listening and answering; later connections are refused.
  void stop();
  bool stopped() const { return stopped_; }
  std::vector<std::string> requests();

 private:
  void serve();

  std::atomic<Mode> mode_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
};

// A loopback port nothing listens on, below the ephemeral range (bound once and released).
int free_port();

}  // namespace talvane::desktop::testing
