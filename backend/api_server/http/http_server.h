#pragma once
// The transport of the service: an event-driven HTTP/1.1 server on Boost.Beast. A few I/O threads
// accept connections and read and write them asynchronously, so an idle or slow connection costs
// no thread; each complete request is handed to a bounded pool of workers that run the handler,
// unless the frame says its answer never waits: then the I/O thread answers it at once, sparing
// two thread hand-offs.
// Nothing here knows about endpoints: the frame (HttpService) supplies the handler and the shape
// of the answers the server gives on its own.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "backend/api_server/http/api_types.h"
#include "backend/api_server/http/http_request.h"
#include "common/result.h"

namespace talvane::api {

struct HttpServerLimits {
  size_t max_body_bytes = 20 * 1024 * 1024;
  size_t max_header_bytes = 16 * 1024;
  // From the end of the previous answer (or the connection's start) until the request's header
  // is complete: an idle keep-alive connection is closed after this.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(5);
  // A kept connection is closed after this many answers.
  int max_requests_per_connection = 1000;
  // From the end of the header until the body is complete.
  std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds write_timeout = std::chrono::seconds(30);
  int io_threads = 4;
  int workers = 16;
};

class HttpServer {
 public:
  // Runs for every request that was read whole: on a worker thread, or on the I/O thread when
  // `AnswersAtOnce` says the request's answer never waits.
  using Handler = std::function<ApiResponse(HttpRequest&)>;
  using AnswersAtOnce = std::function<bool(const HttpRequest&)>;
  // The answer for a request the server refuses itself (400 malformed, 413 body too large, 431
  // header too large); `origin` is the request's Origin header when the header was read.
  using Refusal = std::function<ApiResponse(int status, const std::string& origin)>;

  HttpServer(Handler handler, Refusal refusal, AnswersAtOnce answers_at_once,
             HttpServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens with the system's full backlog; port 0 takes any free port. Returns the
  // bound port.
  Result<int> bind(const std::string& host, int port);
  // Serves on the calling thread and the other I/O threads until stop(); false when nothing was
  // bound.
  bool serve();
  // Safe from any thread, also before serve().
  void stop();

  struct Impl;  // the Beast side, kept out of this header

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvane::api
