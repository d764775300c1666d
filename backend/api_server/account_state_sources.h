#pragma once
// Stopgap app-state sources over the account backend: the signed-in user, their e-mail and the
// personal voice of their account-state record, in the plainest form. The user-status module
// replaces these with its full rules (status forms, payload UI states, nested voice id search).

#include "backend/account/account_module.h"
#include "backend/api_server/session_service.h"

namespace talvane::api {

// Without an account module, the signed-out sources.
AppStateSources account_state_sources(account::AccountModule* account);

}  // namespace talvane::api
