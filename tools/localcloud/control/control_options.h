#pragma once
// JSON forms of the account and hosted services' settings, for the control API: a patch names
// only the members it changes; durations are whole seconds.

#include <nlohmann/json.hpp>

#include <vector>

#include "common/result.h"
#include "tools/localcloud/accounts/account_service.h"
#include "tools/localcloud/hosted/hosted_service.h"

namespace talvane::localcloud {

// Members: the AccountOptions field names. Nothing changes when a member is invalid.
Status apply_account_options(AccountOptions& options, const nlohmann::json& patch);
nlohmann::json account_options_json(const AccountOptions& options);

// Members: the HostedOptions field names; "update_policy" and "update_package" take an object
// (with the record's field names) or null. A package's bytes come from "bytes_base64", "text" or
// "path" (a file read once, now).
Status apply_hosted_options(HostedOptions& options, const nlohmann::json& patch);
nlohmann::json hosted_options_json(const HostedOptions& options);

// A signing key for update packages: {"seed_hex": 64 hex digits}, {"secret_key": the text of a
// `minisign -G -W` key file} or {"path": such a file}.
Result<MinisignKeyPair> signing_key_from_json(const nlohmann::json& request);

nlohmann::json users_json(const std::vector<UserSummary>& users);

}  // namespace talvane::localcloud
