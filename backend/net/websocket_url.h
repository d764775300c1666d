#pragma once
// Websocket addresses: wss:// anywhere, plain ws:// to a loopback host only, so that credentials
// never cross a network in the clear.

#include <string>
#include <string_view>

#include "common/result.h"

namespace talvane::net {

struct WebsocketUrl {
  bool secure = true;
  std::string host;    // without brackets for IPv6
  std::string port;    // given or the scheme's default
  std::string target;  // path and query, at least "/"
};

// True for "localhost", 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

// Splits a ws:// or wss:// URL. Plain ws:// is refused unless the host is loopback.
Result<WebsocketUrl> parse_websocket_url(std::string_view url);

}  // namespace talvane::net
