/*
 * Sits between HttpServer and the Router. The server calls handle on each fully read request,
 * refusal for requests it could not read, and answers_at_once to choose between the I/O thread and
 * a worker. handle rejects unknown methods, parses the body and passes an ApiRequest to dispatch.
 * dispatch checks Host, answers OPTIONS, checks Origin on state-changing methods, then runs user
 * sync and the endpoint; exceptions become a 500. Answers from handle and from refusal both get
 * CORS headers.
 */
#include "backend/api_server/http/http_service.h"

#include "common/bounded_json.h"
#include "common/console.h"
#include "common/text.h"

namespace talvane::api {
namespace {

// Bodies up to this size are parsed on the I/O thread when the request is answered there.
constexpr size_t kMaxBodyAnsweredAtOnce = 64 * 1024;

bool is_state_changing(const std::string& method) {
  return method == "POST" || method == "PATCH" || method == "PUT" || method == "DELETE";
}

// Endpoints that run without the sign-in synchronisation.
bool skips_user_sync(const std::string& path) {
  return path == "/api/health" || path == "/api/auth/external-session" ||
         path == "/api/auth/external-callback";
}

// Methods the service knows; any other is a bad request before routing.
bool is_known_method(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || is_state_changing(method);
}

nlohmann::json parse_body(const HttpRequest& request) {
  if (request.body.empty()) return nlohmann::json::object();
  // Nesting past the bound counts as invalid JSON, like any other broken body.
  auto body = parse_json_bounded(request.body);
  // A body that is not a JSON object reads as {} like a missing one, so no endpoint sees a list
  // or a number where it expects members.
  return body.is_object() ? body : nlohmann::json::object();
}

// Any status not listed here gets the generic text.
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
    case 500:
      return "Internal server error.";
    case 431:
      return "Request header is too large.";
    default:
      return "Request failed.";
  }
}

}  // namespace

bool is_allowed_host(const std::string& host_header, const std::string& api_host) {
  std::string host = ascii_lower(trim(host_header));
  if (host.empty()) return false;
  // Drop the port: "[::1]:8790", "127.0.0.1:8790", "localhost".
  if (host.front() == '[') {
    // A bracketed IPv6 literal keeps its brackets, and anything after ']' must start a port, so
    // "[::1]x" is refused.
    auto close = host.find(']');
    if (close == std::string::npos) return false;
    auto rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    host.resize(close + 1);
  } else if (auto colon = host.find(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return true;
  auto configured = ascii_lower(api_host);
  return configured != "0.0.0.0" && configured != "::" && host == configured;
}

// The three callbacks capture this; server_ is the last member, so it is destroyed before the
// fields they use. Only body size and worker count differ from the HttpServerLimits defaults.
HttpService::HttpService(const OriginPolicy& origins, const Router& router, std::string api_host,
                         UserSync sync_backend_user_from_request)
    : origins_(origins),
      router_(router),
      api_host_(std::move(api_host)),
      sync_backend_user_from_request_(std::move(sync_backend_user_from_request)),
      server_(std::make_unique<HttpServer>(
          [this](const HttpRequest& request) { return handle(request); },
          [this](int status, const std::string& origin) { return refusal(status, origin); },
          [this](const HttpRequest& request) { return answers_at_once(request); },
          HttpServerLimits{.max_body_bytes = kMaxRequestBodyBytes, .workers = kRequestThreads})) {}

HttpService::~HttpService() = default;

Result<int> HttpService::bind(const std::string& host, int port) {
  return server_->bind(host, port);
}

bool HttpService::serve() {
  return server_->serve();
}

void HttpService::stop() {
  server_->stop();
}

ApiResponse HttpService::refusal(int status, const std::string& origin) const {
  auto answer = json_error(error_text_for_status(status), status);
  origins_.add_cors_headers(answer, origin);
  return answer;
}

bool HttpService::answers_at_once(const HttpRequest& request) const {
  // A large body takes a while to parse, whatever becomes of the request.
  if (request.body.size() > kMaxBodyAnsweredAtOnce) return false;
  // Unknown methods and OPTIONS never reach an endpoint.
  if (!is_known_method(request.method) || request.method == "OPTIONS") return true;
  // Health skips the user sync, so its endpoint can run on the I/O thread.
  if (request.path == "/api/health") return true;
  // Not found and method not allowed.
  return router_.find(request.method, request.path).handler == nullptr;
}

ApiResponse HttpService::handle(const HttpRequest& raw) const {
  // Unknown methods get the same 400 a server refusal gives, before the body is parsed.
  if (!is_known_method(raw.method)) return refusal(400, raw.header("Origin"));
  ApiRequest request;
  request.method = raw.method;
  request.path = raw.path;
  // ApiRequest keeps a pointer to the caller's request, so it must not outlive this call.
  request.raw = &raw;
  request.body = parse_body(raw);
  auto response = dispatch(request);
  origins_.add_cors_headers(response, raw.header("Origin"));
  return response;
}

ApiResponse HttpService::dispatch(ApiRequest& request) const {
  // Host is checked before OPTIONS, so even a preflight with a foreign Host gets 403.
  if (!is_allowed_host(request.header("Host"), api_host_)) {
    return json_error("This service only answers requests addressed to this computer.", 403);
  }
  if (request.method == "OPTIONS") return json_response({{"ok", true}});
  auto origin = request.header("Origin");
  // Requests without an Origin header are not checked here, and neither are GETs from any origin.
  if (is_state_changing(request.method) && !origin.empty() && !origins_.is_allowed(origin)) {
    return json_error("Requests from this page are not allowed.", 403);
  }

  auto match = router_.find(request.method, request.path);
  // path_known separates a path served only under other methods (405) from an unknown one (404).
  if (!match.handler) {
    return match.path_known ? json_error("Method not allowed.", 405)
                            : json_error("Not found.", 404);
  }
  try {
    // Sync runs inside the try, so if it throws, the endpoint is skipped and the request becomes a
    // logged 500.
    if (!skips_user_sync(request.path) && sync_backend_user_from_request_) {
      sync_backend_user_from_request_(request);
    }
    return (*match.handler)(request);
  } catch (const std::exception& error) {
    console_line("API ERROR: " + request.method + " " + request.path + ": " + error.what());
  } catch (...) {
    console_line("API ERROR: " + request.method + " " + request.path + ": unknown error");
  }
  return json_error("Internal server error.", 500);
}

}  // namespace talvane::api
