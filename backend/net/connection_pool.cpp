#include "backend/net/connection_pool.h"

#include <stdexcept>

namespace talvane::net {

ConnectionPool::ConnectionPool(long max_idle_connections)
    : max_idle_connections_(max_idle_connections) {
  ensure_curl_initialized();
  share_.reset(curl_share_init());
  if (!share_) throw std::runtime_error("Could not create the HTTP connection pool");
  curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &ConnectionPool::lock);
  curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock);
  curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// Closing the pooled connections takes the locks, so the share handle goes before the mutexes.
ConnectionPool::~ConnectionPool() {
  share_.reset();
}

// libcurl asks for shared or exclusive access; one plain mutex per kind of data serves both, as
// the sections it guards are short.
void ConnectionPool::lock(CURL* /*easy*/, curl_lock_data data, curl_lock_access /*access*/,
                          void* self) {
  static_cast<ConnectionPool*>(self)->mutexes_.at(data).lock();
}

void ConnectionPool::unlock(CURL* /*easy*/, curl_lock_data data, void* self) {
  static_cast<ConnectionPool*>(self)->mutexes_.at(data).unlock();
}

}  // namespace talvane::net
