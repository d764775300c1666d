#pragma once
// Test helpers: a real HTTP server on a free loopback port, run on its own thread, and a gate
// that handler and test threads use to wait for each other with a bound.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace talvane::net::testing {

class TestServer {
 public:
  // `scheme` is "http", or "https" with an httplib::SSLServer.
  explicit TestServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
                      std::string scheme = "http");
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Add handlers here before start().
  httplib::Server& routes() { return *server_; }
  // Binds 127.0.0.1 on a free port and serves on a thread until destroyed.
  void start();

  int port() const { return port_; }
  std::string url(std::string_view path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = -1;
  std::thread thread_;
};

// Opened once; every wait returns as soon as it is open, or false after `limit`.
class Gate {
 public:
  void open();
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A loopback port with nothing listening on it.
int closed_port();

}  // namespace talvane::net::testing
