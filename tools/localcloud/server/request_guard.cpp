/*
 * Decides at the header stage whether a request may be answered. Its Host must name this computer,
 * and an Origin, when present, must be an allowed page, or for the control API the server's own
 * origin. refusal_at_door returns the 403 reply to send, or nothing to let the request through.
 */
#include "tools/localcloud/server/request_guard.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/text.h"
#include "tools/localcloud/http/cors_policy.h"
#include "tools/localcloud/http/replies.h"

namespace talvane::localcloud {
namespace {

// The host name without its port: "[::1]:80" -> "[::1]", "localhost:8791" -> "localhost".
std::string_view without_port(std::string_view host) {
  if (host.starts_with("[")) {
    auto close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  // Only all-digit text after the last colon counts as a port, so "localhost:abc" comes back
  // unchanged and fails the loopback comparison.
  auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return host;
  std::string_view port = host.substr(colon + 1);
  bool digits =
      std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  return digits ? host.substr(0, colon) : host;
}

}  // namespace

bool is_control_path(std::string_view path) {
  return path == "/control" || path.starts_with("/control/");
}

bool is_loopback_host(std::string_view host, std::string_view own_host) {
  // A request with no Host header passes this check.
  if (host.empty()) return true;
  std::string name = ascii_lower(without_port(host));
  constexpr std::array<std::string_view, 3> kLoopback = {"127.0.0.1", "localhost", "[::1]"};
  if (std::find(kLoopback.begin(), kLoopback.end(), name) != kLoopback.end()) return true;
  return !own_host.empty() && name == ascii_lower(own_host);
}

std::optional<HttpReply> refusal_at_door(const HttpCall& call, const std::string& own_host) {
  if (!is_loopback_host(call.header("Host"), own_host)) {
    return json_error("this service only answers requests addressed to this computer", 403);
  }
  std::string origin = call.header("Origin");
  if (origin.empty()) return std::nullopt;
  if (is_control_path(call.path)) {
    // Same-origin pages may still use it; cross-origin ones never.
    if (origin != "http://" + call.header("Host")) {
      return json_error("the control API answers no cross-origin request", 403);
    }
    return std::nullopt;
  }
  if (!is_allowed_origin(origin)) return json_error("requests from this page are not allowed", 403);
  return std::nullopt;
}

}  // namespace talvane::localcloud
