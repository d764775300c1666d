#pragma once
// The HTTP frame: one loopback listener, requests handled on a bounded pool of workers, and the
// hooks every request passes through before and after its endpoint.

#include <functional>
#include <memory>
#include <string>

#include "backend/api_server/http/api_types.h"
#include "backend/api_server/http/http_request.h"
#include "backend/api_server/http/http_server.h"
#include "backend/api_server/http/origins.h"
#include "backend/api_server/http/router.h"
#include "common/result.h"

namespace talvane::api {

// Runs before every endpoint except the three that must work signed out: turns the request's
// token into the backend's current user.
using UserSync = std::function<void(ApiRequest&)>;

// A voice sample is a few MB; nothing the interface sends comes near this.
inline constexpr size_t kMaxRequestBodyBytes = 20 * 1024 * 1024;
// Workers that run endpoints; a request waits for one only while all of them are busy.
inline constexpr int kRequestThreads = 16;

// Whether a Host header names this machine's loopback interface (or the configured listen
// address): requests for any other name are refused, so a page on another site cannot reach the
// service by rebinding its own name to 127.0.0.1.
bool is_allowed_host(const std::string& host_header, const std::string& api_host);

class HttpService {
 public:
  HttpService(const OriginPolicy& origins, const Router& router, std::string api_host,
              UserSync sync_backend_user_from_request);
  ~HttpService();

  // Binds the listener; port 0 takes any free port. Returns the bound port.
  Result<int> bind(const std::string& host, int port);
  // Serves until stop(); false when the listener failed.
  bool serve();
  void stop();

  // Everything a request goes through, from the raw request to the response sent.
  ApiResponse handle(const HttpRequest& request) const;
  // The answer for a request the server could not read (400, 413, 431).
  ApiResponse refusal(int status, const std::string& origin) const;
  // Whether handle() answers this request without running an endpoint that may wait (on the
  // sign-in synchronisation, an outside service or the audio library).
  bool answers_at_once(const HttpRequest& request) const;

 private:
  ApiResponse dispatch(ApiRequest& request) const;

  const OriginPolicy& origins_;
  const Router& router_;
  std::string api_host_;
  UserSync sync_backend_user_from_request_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace talvane::api
