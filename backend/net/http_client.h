#pragma once
// The backend's one outbound HTTP client. Every call to an outside service goes through send():
// it blocks until the exchange ends, a timeout passes or the cancel token fires, and reports
// transport failures as an error value with a short English sentence. Error sentences name the
// host at most: never a header value, a query or a path, which may carry keys or tokens.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "backend/net/cancel_token.h"
#include "backend/net/connection_pool.h"
#include "backend/net/http_message.h"

namespace talvane::net {

// The error sentences a caller may need to tell apart from other failures.
inline constexpr std::string_view kCancelledError = "Request cancelled";
inline constexpr std::string_view kAbortedError = "Response stream aborted";

struct HttpClientOptions {
  // Shared connections and TLS sessions; without one, each request connects anew.
  std::shared_ptr<ConnectionPool> pool;
  // CA certificates to trust for https. Empty: the file named by CURL_CA_BUNDLE, else by
  // SSL_CERT_FILE (read when the client is made), else libcurl's default.
  std::string ca_bundle;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});

  // Sends the request and waits for the whole response. Any HTTP status is a response; only
  // transport failures are errors: connection refused, unknown host, TLS failure, timeout,
  // cancellation (kCancelledError) and an `on_headers` or `on_body` that returned false
  // (kAbortedError). Safe to call from many threads at once.
  Result<HttpResponse> send(const HttpRequest& request,
                            const CancelToken& cancel = CancelToken()) const;

  const std::string& ca_bundle() const { return ca_bundle_; }

 private:
  std::shared_ptr<ConnectionPool> pool_;
  std::string ca_bundle_;
};

}  // namespace talvane::net
