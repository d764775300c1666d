#pragma once
// The auth API of the emulated account service (the GoTrue wire format that supabase-js and the
// server-side clients speak), under /auth/v1.

#include <string>

#include "tools/localcloud/accounts/account_options.h"
#include "tools/localcloud/http/http_types.h"

namespace talvane::localcloud {

// `path` is the part after "/auth/v1" ("/signup", "/token", ...).
HttpReply handle_auth(const AccountContext& ctx, const HttpCall& call, const std::string& path);

}  // namespace talvane::localcloud
