#include "backend/net/connection_pool.h"

#include <stdexcept>

namespace talvane::net {

ConnectionPool::ConnectionPool(long max_idle_connections)
    : max_idle_connections_(max_idle_connections) {}

CURLSH* ConnectionPool::share() const {
  // A throw leaves the flag unset, so the next transfer tries again.
  std::call_once(made_, [this] {
    ensure_curl_initialized();
    CurlShare made(curl_share_init());
    if (!made) throw std::runtime_error("Could not create the HTTP connection pool");
    curl_share_setopt(made.get(), CURLSHOPT_LOCKFUNC, &ConnectionPool::lock);
    curl_share_setopt(made.get(), CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock);
    curl_share_setopt(made.get(), CURLSHOPT_USERDATA, const_cast<ConnectionPool*>(this));
    curl_share_setopt(made.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(made.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(made.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    share_ = std::move(made);
  });
  return share_.get();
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
