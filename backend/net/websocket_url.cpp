// Websocket addresses: parsing and the loopback rule for plain connections.
#include "backend/net/websocket_url.h"

#include <boost/asio/ip/address.hpp>

namespace talvane::net {

namespace asio = boost::asio;
using boost::system::error_code;

// Brackets are stripped so both [::1] and ::1 are accepted. localhost is matched exactly; anything
// else counts only if it parses as an address in a loopback range, for example 127.0.0.2.
bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host == "localhost") return true;
  error_code ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

Result<WebsocketUrl> parse_websocket_url(std::string_view url) {
  WebsocketUrl parsed;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    parsed.secure = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    parsed.secure = false;
    rest = url.substr(5);
  } else {
    return Error{"A websocket address must begin with wss:// or ws://"};
  }
  std::size_t path_at = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_at);
  parsed.target = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
  if (parsed.target.front() == '?') parsed.target.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) {
    return Error{"A websocket address must not carry user information"};
  }
  std::string_view port;
  // For bracketed IPv6, the host is what lies inside the brackets, and a port counts only after
  // ':'. Otherwise the last ':' splits host from port, and with no ':' the whole authority is the
  // host.
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error{"The websocket address has a bad host"};
    parsed.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (after.starts_with(":")) port = after.substr(1);
  } else {
    std::size_t colon = authority.rfind(':');
    parsed.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (parsed.host.empty()) return Error{"The websocket address has no host"};
  if (port.empty()) {
    parsed.port = parsed.secure ? "443" : "80";
  } else if (port.find_first_not_of("0123456789") != std::string_view::npos || port.size() > 5) {
    return Error{"The websocket address has a bad port"};
  } else {
    parsed.port = std::string(port);
  }
  if (!parsed.secure && !is_loopback_host(parsed.host)) {
    return Error{"Plain ws:// is allowed only for a loopback host; use wss:// for " + parsed.host};
  }
  return parsed;
}

}  // namespace talvane::net
