#pragma once
// The database API of the emulated account service (the PostgREST wire format), under /rest/v1:
// the table "profiles" and the function "account_state_for_user".

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "tools/localcloud/accounts/account_options.h"
#include "tools/localcloud/http/http_types.h"

namespace talvane::localcloud {

// `path` is the part after "/rest/v1" ("/profiles", "/rpc/account_state_for_user").
HttpReply handle_rest(const AccountContext& ctx, const HttpCall& call, const std::string& path);

// The account-state record of a user: "user_id", "email" and the personal-voice members; none
// for an unknown user.
std::optional<nlohmann::json> account_state_row(const AccountContext& ctx,
                                                const std::string& user_id);

}  // namespace talvane::localcloud
