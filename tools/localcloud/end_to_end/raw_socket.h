#pragma once
// Raw bytes over a loopback TCP connection, for tests that must see exactly what goes over the
// wire (an HTTP client folds repeated headers and hides malformed ones).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace talvane::localcloud {

// A connected socket to 127.0.0.1:`port` whose reads give up after `timeout_seconds`; -1 when
// the connection fails.
inline int connect_loopback(int port, int timeout_seconds = 5) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{timeout_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Sends raw bytes on a fresh connection and returns everything the server answers.
inline std::string raw_exchange(int port, const std::string& request) {
  int fd = connect_loopback(port);
  std::string answer;
  if (fd >= 0 && send_all(fd, request)) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
  }
  if (fd >= 0) ::close(fd);
  return answer;
}

}  // namespace talvane::localcloud
