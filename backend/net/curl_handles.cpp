#include "backend/net/curl_handles.h"

#include <stdexcept>

namespace talvane::net {

void ensure_curl_initialized() {
  // A function-local static is initialised exactly once even when threads race to it. The
  // library is never cleaned up: handles may live until the process exits.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) throw std::runtime_error("The HTTP client library failed to start");
}

}  // namespace talvane::net
