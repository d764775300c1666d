#include "desktop/backend/fake_backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

namespace talvane::desktop::testing {
namespace {

int bind_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("cannot bind loopback port");
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// Reads one request head (up to the blank line), bounded.
std::string read_head(int fd) {
  std::string data;
  char buffer[1024];
  while (data.find("\r\n\r\n") == std::string::npos && data.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace

FakeBackend::FakeBackend(Mode mode, int port) : mode_(mode) {
  listener_ = bind_loopback(port);
  listen(listener_, 64);
  port_ = bound_port(listener_);
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { serve(); });
}

FakeBackend::~FakeBackend() {
  stop();
  if (thread_.joinable()) thread_.join();
  close(wake_[0]);
  close(wake_[1]);
}

void FakeBackend::stop() {
  if (stopped_.exchange(true)) return;
  [[maybe_unused]] auto n = write(wake_[1], "x", 1);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::vector<std::string> FakeBackend::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void FakeBackend::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    auto request = read_head(client);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    Mode mode = mode_;
    if (mode == Mode::silent) {
      held_.push_back(client);
      continue;
    }
    std::string body = mode == Mode::healthy ? "{\"ok\":true}" : "{\"ok\":false}";
    std::string status = mode == Mode::healthy ? "200 OK" : "503 Service Unavailable";
    std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" +
                        "Content-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
    send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(client);
  }
  close(listener_);
  for (int fd : held_) close(fd);
}

// A port from below the kernel's ephemeral range (32768 and up): a port from inside it can be
// taken, between this call and the backend's bind, as the local end of any outgoing connection
// on the machine, and parallel tests open thousands of those. Random, so parallel tests rarely
// pick the same one, and checked by binding it the way the backend will.
int free_port() {
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = pick(random);
    try {
      close(bind_loopback(port));
      return port;
    } catch (const std::runtime_error&) {
      // taken: try another
    }
  }
  int fd = bind_loopback(0);
  int port = bound_port(fd);
  close(fd);
  return port;
}

}  // namespace talvane::desktop::testing
