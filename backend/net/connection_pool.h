#pragma once
// Connections, DNS answers and TLS sessions shared by every request that names the same pool, so
// calls to one host reuse an open connection instead of connecting and handshaking again. Safe
// to use from many threads at once.

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "backend/net/curl_handles.h"

namespace talvane::net {

class ConnectionPool {
 public:
  // Keeps at most `max_idle_connections` open connections between requests, over all hosts.
  // libcurl (and the TLS library under it, a few megabytes) starts with the first transfer.
  explicit ConnectionPool(long max_idle_connections = 64);
  ~ConnectionPool();

  // libcurl holds pointers to this object, so it stays where it was made.
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // For the HTTP client: the share handle and the connection limit of each transfer. The first
  // call makes the handle; it throws when libcurl cannot start.
  CURLSH* share() const;
  long max_idle_connections() const { return max_idle_connections_; }

 private:
  static void lock(CURL* easy, curl_lock_data data, curl_lock_access access, void* self);
  static void unlock(CURL* easy, curl_lock_data data, void* self);

  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
  mutable std::once_flag made_;
  mutable CurlShare share_;
  long max_idle_connections_;
};

}  // namespace talvane::net
