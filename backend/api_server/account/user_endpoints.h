#pragma once

#include "backend/api_server/http/router.h"
#include "backend/api_server/account/user_status.h"

namespace talvane::api {

// GET /api/user/status, GET /api/custom-voice/status and GET /api/custom-voice.
void register_user_endpoints(Router& router, UserStatusService& users);

// POST /api/account/change-password and POST /api/account/delete, handed to the account backend
// after their checks.
void register_account_endpoints(Router& router, UserStatusService& users);

}  // namespace talvane::api
