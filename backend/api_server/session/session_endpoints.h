#pragma once

#include "backend/api_server/http/router.h"
#include "backend/api_server/session/session_service.h"

namespace talvane::api {

// The session start, stop, status, live-state and translation-log endpoints, GET /api/app-state
// and the developer synthesis check.
void register_session_endpoints(Router& router, SessionService& sessions);

}  // namespace talvane::api
