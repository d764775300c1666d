#pragma once
// The auth API of the emulated account service (the GoTrue wire format that supabase-js and the
// server-side clients speak), under /auth/v1.

#include <string>

#include "tools/localcloud/account_options.h"
#include "tools/localcloud/http_types.h"

namespace talvane::localcloud {

// `path` is the part after "/auth/v1" ("/signup", "/token", ...).
HttpReply handle_auth(const AccountContext& ctx, const HttpCall& call, const std::string& path);

// Error replies in the auth API's format; the newer {"code", "message"} shape when the caller
// asked for API version 2024-01-01 or later.
HttpReply auth_error(const HttpCall& call, int status, const std::string& error_code,
                     const std::string& message);

}  // namespace talvane::localcloud
