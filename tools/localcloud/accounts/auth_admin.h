#pragma once
// The administrative user calls of the auth API (/auth/v1/admin/...), for service-role callers.

#include <string>

#include "tools/localcloud/accounts/account_options.h"
#include "tools/localcloud/http/http_types.h"

namespace talvane::localcloud {

// `path` is the part after "/auth/v1/admin" ("/users", "/users/{id}").
HttpReply handle_auth_admin(const AccountContext& ctx, const HttpCall& call,
                            const std::string& path);

}  // namespace talvane::localcloud
