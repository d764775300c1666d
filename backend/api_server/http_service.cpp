/*
 * Wraps an httplib server so that every request, including the ones the server rejects itself,
 * takes one path. handle builds an ApiRequest, dispatch applies the host and origin checks,
 * routing and user sync, and send copies the ApiResponse back to httplib. bind must succeed before
 * serve, and stop ends a running serve.
 */
#include "backend/api_server/http_service.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "backend/common/console.h"
#include "backend/common/text.h"

namespace talvane::api {
namespace {

bool is_state_changing(const std::string& method) {
  // These methods get the origin check in dispatch; GET and HEAD do not.
  return method == "POST" || method == "PATCH" || method == "PUT" || method == "DELETE";
}

// Endpoints that run without the sign-in synchronisation.
bool skips_user_sync(const std::string& path) {
  return path == "/api/health" || path == "/api/auth/external-session" ||
         path == "/api/auth/external-callback";
}

nlohmann::json parse_body(const httplib::Request& request) {
  if (request.body.empty()) return nlohmann::json::object();
  // With allow_exceptions set to false, malformed JSON yields a discarded value instead of a
  // throw, and the object check below maps that to {}.
  auto body = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  // A body that is not a JSON object reads as {} like a missing one, so no endpoint sees a list
  // or a number where it expects members.
  return body.is_object() ? body : nlohmann::json::object();
}

std::string error_text_for_status(int status) {
  switch (status) {
    case 400:
      return "Bad request.";
    case 404:
      return "Not found.";
    case 405:
      return "Method not allowed.";
    case 408:
      return "Request timed out.";
    case 413:
      return "Request body is too large.";
    case 414:
      return "Request address is too long.";
    case 416:
      return "Requested range not satisfiable.";
    // Any other status gets a generic text.
    default:
      return "Request failed.";
  }
}

}  // namespace

bool is_allowed_host(const std::string& host_header, const std::string& api_host) {
  // The Host value is lower-cased before comparing, so "LOCALHOST:8790" is accepted.
  std::string host = ascii_lower(trim(host_header));
  if (host.empty()) return false;
  // Drop the port: "[::1]:8790", "127.0.0.1:8790", "localhost".
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string::npos) return false;
    auto rest = host.substr(close + 1);
    // After "]" only a port may follow, so "[::1]x" is refused.
    if (!rest.empty() && rest.front() != ':') return false;
    host.resize(close + 1);
  } else if (auto colon = host.find(':'); colon != std::string::npos) {
    // An unbracketed IPv6 host is cut at its first colon and then fails every comparison.
    host.resize(colon);
  }
  if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return true;
  auto configured = ascii_lower(api_host);
  // A wildcard bind address names no host, so it never matches a Host value; in that case only the
  // loopback names pass.
  return configured != "0.0.0.0" && configured != "::" && host == configured;
}

HttpService::HttpService(const OriginPolicy& origins, const Router& router, std::string api_host,
                         UserSync sync_backend_user_from_request)
    : origins_(origins),
      router_(router),
      api_host_(std::move(api_host)),
      sync_backend_user_from_request_(std::move(sync_backend_user_from_request)),
      server_(std::make_unique<httplib::Server>()) {
  auto& server = *server_;
  // httplib calls this factory to build its request thread pool, sized by kRequestThreads.
  server.new_task_queue = [] { return new httplib::ThreadPool(kRequestThreads); };
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(5);
  server.set_keep_alive_max_count(1000);
  // httplib rejects larger bodies with 413, and the error handler below turns that answer into
  // JSON.
  server.set_payload_max_length(kMaxRequestBodyBytes);
  // SO_REUSEADDR only: with SO_REUSEPORT a second server could bind the same port, and a taken
  // port would go unnoticed.
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  auto route = [this](const httplib::Request& request, httplib::Response& response) {
    send(handle(request), response);
  };
  // Every path goes to the same route, so 404 and 405 are decided by the Router, not by httplib.
  server.Get(".*", route);
  server.Post(".*", route);
  server.Put(".*", route);
  server.Patch(".*", route);
  server.Delete(".*", route);
  server.Options(".*", route);

  // Answers the server makes itself (bad request line, body too large, unknown method) get the
  // same JSON form and cross-origin headers as every other response.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& request, httplib::Response& response) {
        // Answers from route already carry a JSON body, so only the empty answers the server makes
        // itself are rewritten.
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        auto answer = json_error(error_text_for_status(response.status), response.status);
        origins_.add_cors_headers(answer, request.get_header_value("Origin"));
        send(answer, response);
        return httplib::Server::HandlerResponse::Handled;
      }));
}

HttpService::~HttpService() = default;

Result<int> HttpService::bind(const std::string& host, int port) {
  // errno is cleared first, so a value left over from an earlier call is not reported as the
  // reason.
  errno = 0;
  int bound =
      port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    std::string reason =
        errno != 0 ? std::strerror(errno) : "the address is in use or not available";
    return Error{"cannot listen on " + host + ":" + std::to_string(port) + ": " + reason};
  }
  return bound;
}

bool HttpService::serve() {
  // Blocks until stop is called, and returns false if listening fails.
  return server_->listen_after_bind();
}

void HttpService::stop() {
  server_->stop();
}

ApiResponse HttpService::handle(const httplib::Request& raw) const {
  ApiRequest request;
  request.method = raw.method;
  request.path = raw.path;
  // raw points at httplib's request, which is valid only while this call runs.
  request.raw = &raw;
  request.body = parse_body(raw);
  auto response = dispatch(request);
  // The headers are added after dispatch, so every outcome, including 403, 404 and 500, carries
  // them.
  origins_.add_cors_headers(response, raw.get_header_value("Origin"));
  return response;
}

ApiResponse HttpService::dispatch(ApiRequest& request) const {
  if (!is_allowed_host(request.header("Host"), api_host_)) {
    // The Host check comes before everything else, so even an OPTIONS request to a foreign host
    // name is refused.
    return json_error("This service only answers requests addressed to this computer.", 403);
  }
  // Preflight requests are answered before the origin and route checks; handle still adds the
  // cross-origin headers.
  if (request.method == "OPTIONS") return json_response({{"ok", true}});
  auto origin = request.header("Origin");
  // A missing Origin passes. Only an origin that is present and not allowed is refused, and only
  // for state-changing methods.
  if (is_state_changing(request.method) && !origin.empty() && !origins_.is_allowed(origin)) {
    return json_error("Requests from this page are not allowed.", 403);
  }

  auto match = router_.find(request.method, request.path);
  if (!match.handler) {
    return match.path_known ? json_error("Method not allowed.", 405)
                            : json_error("Not found.", 404);
  }
  try {
    // User sync runs inside the try, so an exception it throws also becomes a 500 instead of
    // reaching httplib.
    if (!skips_user_sync(request.path) && sync_backend_user_from_request_) {
      sync_backend_user_from_request_(request);
    }
    return (*match.handler)(request);
  } catch (const std::exception& error) {
    console_line("API ERROR: " + request.method + " " + request.path + ": " + error.what());
  } catch (...) {
    console_line("API ERROR: " + request.method + " " + request.path + ": unknown error");
  }
  // This is reached only after a caught exception. The error text is logged but not sent to the
  // client.
  return json_error("Internal server error.", 500);
}

void HttpService::send(const ApiResponse& answer, httplib::Response& out) {
  out.status = answer.status;
  // The headers are copied first; set_content then sets the body and Content-Type from the answer.
  for (const auto& [name, value] : answer.headers) out.set_header(name, value);
  out.set_content(answer.body, answer.content_type);
}

}  // namespace talvane::api
