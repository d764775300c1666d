/*
 * Holds the prefix table and turns a path into a route. Registration checks the prefix and stores
 * the handler in that prefix's entry. find picks the longest matching prefix, and dispatch runs
 * that prefix's HTTP handler on a copy of the call whose path is cut to the part below the prefix.
 */
#include "tools/localcloud/server/service_router.h"
#include "tools/localcloud/http/replies.h"

#include <stdexcept>

namespace talvane::localcloud {

namespace {

void check_prefix(const std::string& prefix) {
  // "/" alone is allowed; "", "api" and "/api/" throw.
  if (!prefix.starts_with("/") || (prefix.size() > 1 && prefix.ends_with("/"))) {
    throw std::invalid_argument("service prefix must start and not end with /: " + prefix);
  }
}

}  // namespace

void ServiceRouter::add_service(const std::string& prefix, Handler handler) {
  // Plain handlers become streaming ones whose reply is sent whole, so dispatch deals with only
  // one handler type.
  add_streaming_service(prefix, [handler = std::move(handler)](const HttpCall& call) {
    return whole_reply(handler(call));
  });
}

void ServiceRouter::add_streaming_service(const std::string& prefix, StreamingHandler handler) {
  check_prefix(prefix);
  // operator[] keeps the entry's other member, so one prefix can carry both an HTTP and a
  // websocket handler, and registering again replaces only one kind.
  entries_[prefix].http = std::move(handler);
}

void ServiceRouter::add_websocket_service(const std::string& prefix, WebsocketHandler handler) {
  check_prefix(prefix);
  entries_[prefix].websocket = std::move(handler);
}

std::optional<ServiceRouter::Route> ServiceRouter::find(std::string_view path) const {
  const std::string* best = nullptr;
  const Entry* entry = nullptr;
  // Every entry is checked, and the longest match wins whatever the map order; keys are unique, so
  // no two matches have equal length.
  for (const auto& [prefix, candidate] : entries_) {
    bool whole = path == prefix;
    // The next character must be '/', so "/hosted" matches "/hosted/x" but not "/hostedx"; the
    // root prefix matches every longer path.
    bool below = path.size() > prefix.size() && path.starts_with(prefix) &&
                 (prefix == "/" || path[prefix.size()] == '/');
    if ((whole || below) && (best == nullptr || prefix.size() > best->size())) {
      best = &prefix;
      entry = &candidate;
    }
  }
  if (best == nullptr) return std::nullopt;
  Route route;
  route.http = entry->http ? &entry->http : nullptr;
  route.websocket = entry->websocket ? &entry->websocket : nullptr;
  route.prefix = *best;
  // Under "/" the path stays whole. Elsewhere "/hosted/a" becomes "/a", and "/hosted" becomes ""
  // and then "/".
  route.rest = *best == "/" ? std::string(path) : std::string(path.substr(best->size()));
  if (route.rest.empty()) route.rest.push_back('/');
  return route;
}

ServiceReply ServiceRouter::dispatch(const HttpCall& call) const {
  auto route = find(call.path);
  if (!route || !route->http) {
    // A prefix with only a websocket handler answers a plain request with 426, not 404.
    if (route && route->websocket) {
      return whole_reply(json_error("websocket upgrade required at " + call.path, 426));
    }
    return whole_reply(json_error("no service at " + call.path, 404));
  }
  HttpCall inner = call;
  inner.path = route->rest;
  try {
    return (*route->http)(inner);
  } catch (const std::exception& error) {
    return whole_reply(
        json_error("the service at " + route->prefix + " failed: " + error.what(), 500));
  }
}

std::vector<std::string> ServiceRouter::prefixes() const {
  std::vector<std::string> out;
  // Prefixes come out in map order, so they are sorted.
  for (const auto& [prefix, entry] : entries_) out.push_back(prefix);
  return out;
}

}  // namespace talvane::localcloud
