/*
 * Runs an httplib server on its own thread for tests. The constructor configures it. start() binds
 * loopback, launches the listen loop and waits until it runs. The destructor stops and joins. Gate
 * is a one-shot latch over a mutex and condition variable.
 */
#include "backend/net/test_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace talvane::net::testing {

TestServer::TestServer(std::unique_ptr<httplib::Server> server, std::string scheme)
    : server_(std::move(server)), scheme_(std::move(scheme)) {
  // A pool of 16 worker threads, so up to that many connections are handled at once.
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  server_->set_tcp_nodelay(true);
  // Idle keep-alive connections are dropped after one second.
  server_->set_keep_alive_timeout(1);
  // SO_REUSEADDR only: with the default SO_REUSEPORT another server could share the port.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
}

TestServer::~TestServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void TestServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already accepts connections; wait for the loop so that stop() cannot come first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("test server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string TestServer::url(std::string_view path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  // The flag is set under the lock and the notify comes after releasing it, so a waiter cannot
  // miss the change.
  changed_.notify_all();
}

bool Gate::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return open_; });
}

int closed_port() {
  // Binding port 0 lets the kernel pick a free port, which is read back and then closed. Another
  // process could still take it later.
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (sock >= 0) close(sock);
    throw std::runtime_error("no free loopback port");
  }
  close(sock);
  return ntohs(address.sin_port);
}

}  // namespace talvane::net::testing
