#pragma once
// The records every endpoint works with: the request as the endpoint sees it, its per-request
// context, and the response it returns.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvane::api {

struct HttpRequest;

// Values that live for one request only and vanish with it.
struct RequestContext {
  std::optional<std::string> token;  // the bearer token, when the request carried one
  bool had_token = false;
  // The account service gave no verdict on the token (unreachable or failing), so the request
  // runs signed out without knowing whether its user is.
  bool account_service_unavailable = false;
  std::optional<nlohmann::json> user_status;     // cached once computed for this request
  std::optional<nlohmann::json> personal_voice;  // cached once computed for this request
  std::optional<nlohmann::json> audio_devices;   // cached device payload for this request
};

struct ApiRequest {
  std::string method;
  std::string path;
  nlohmann::json body = nlohmann::json::object();  // {} when missing or not a JSON object
  const HttpRequest* raw = nullptr;                // headers, query, body bytes
  RequestContext context;

  std::string header(const std::string& name) const;
  std::optional<std::string> query(const std::string& name) const;
  // Query flags such as `fresh`: true when the value, lower-cased, is "1", "true" or "yes".
  bool query_flag(const std::string& name) const;
};

struct ApiResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// The one way a JSON answer is made. The bytes are fixed, since the desktop shell compares them:
// compact, keys sorted, everything outside ASCII as \u escapes (surrogate pairs beyond the BMP),
// one trailing line feed.
std::string json_wire_bytes(const nlohmann::json& data);
ApiResponse json_response(const nlohmann::json& data, int status = 200);

// {"ok": false, "error": message}
ApiResponse json_error(const std::string& message, int status);

}  // namespace talvane::api
