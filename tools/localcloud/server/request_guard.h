#pragma once
// The checks every request passes before anything answers it, so the stand-in is safe to leave
// running on a machine with a browser: a page that rebinds its own host name to 127.0.0.1 is
// refused by its Host header, a foreign page by its Origin, and the control API (which shows
// recorded Authorization headers) answers no page but its own.

#include <optional>
#include <string>
#include <string_view>

#include "tools/localcloud/http/http_types.h"

namespace talvane::localcloud {

// 127.0.0.1, localhost, [::1] or `own_host`, with or without a port. A missing Host (HTTP/1.0)
// is no browser's and passes.
bool is_loopback_host(std::string_view host, std::string_view own_host);

// "/control" and every path below it.
bool is_control_path(std::string_view path);

// The JSON refusal (403) for a request that must not be answered, else nothing.
std::optional<HttpReply> refusal_at_door(const HttpCall& call, const std::string& own_host);

}  // namespace talvane::localcloud
