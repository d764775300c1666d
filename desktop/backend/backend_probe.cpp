/*
 * Sends one of two fixed HTTP requests to a backend on the loopback address over a raw socket and
 * judges the reply. exchange connects, sets receive and send time limits, writes the whole request
 * and reads until the peer closes, which is why both requests carry Connection: close.
 * backend_health_ok accepts a reply only when it arrived whole, is well-formed UTF-8 and passes
 * is_healthy_response; request_backend_session_stop discards the reply.
 */
#include "desktop/backend/backend_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace talvane::desktop {
namespace {

using std::chrono::milliseconds;

// Owns one descriptor and closes it when the scope ends, so every early return in exchange
// releases the socket; a negative value from a failed socket() is never closed.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool set_time_limit(int fd, int option, milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  // Splits milliseconds into seconds and microseconds: 1500 ms gives 1 s and 500000 us, and 600 ms
  // gives 0 s and 600000 us.
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// Connects to the loopback port, sends `request` and reads until the peer closes. Nothing on
// any failure, time-outs included.
std::optional<std::string> exchange(int port, const std::string& request, milliseconds read_limit,
                                    milliseconds write_limit) {
  Socket sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.fd() < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::nullopt;
  }
  if (!set_time_limit(sock.fd(), SO_RCVTIMEO, read_limit) ||
      !set_time_limit(sock.fd(), SO_SNDTIMEO, write_limit)) {
    return std::nullopt;
  }
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a peer that has closed into an error return instead of SIGPIPE; a partial
    // send advances `sent` and loops, and a zero return counts as failure.
    ssize_t n = send(sock.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    sent += static_cast<size_t>(n);
  }
  std::string response;
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(sock.fd(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // A time-out under SO_RCVTIMEO shows up as an error here, so a peer that stays silent yields
    // nothing once read_limit passes.
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    response.append(buffer, static_cast<size_t>(n));
  }
  return response;
}

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t min = 0;
    uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, point = c & 0x07;
    } else {
      return false;
    }
    // The lead byte needs `extra` more bytes after it: a two-byte lead at the last index i = size
    // - 1 gives i + 1 == size, so a cut-off sequence fails.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, code points past 0x10FFFF and surrogates: C3 A9 builds (0x03 << 6) |
    // 0x29 = 0xE9, which is at least 0x80 and passes, while C0 80 builds 0 and fails.
    if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string health_request(int port) {
  return "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\n\r\n";
}

std::string session_stop_request(int port) {
  return "POST /api/session/stop HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

bool is_healthy_response(std::string_view response) {
  return response.size() >= 12 && response.substr(0, 12) == "HTTP/1.1 200" &&
         response.find("\"ok\":true") != std::string_view::npos;
}

bool backend_health_ok(int port) {
  auto response = exchange(port, health_request(port), milliseconds(600), milliseconds(600));
  return response && valid_utf8(*response) && is_healthy_response(*response);
}

void request_backend_session_stop(int port) {
  exchange(port, session_stop_request(port), milliseconds(4000), milliseconds(1000));
}

}  // namespace talvane::desktop
