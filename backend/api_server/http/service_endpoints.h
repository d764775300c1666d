#pragma once

#include "backend/api_server/http/router.h"

namespace talvane::api {

// GET /api/health: always {"ok": true}; the desktop shell polls it to know the service is up.
void register_service_endpoints(Router& router);

}  // namespace talvane::api
