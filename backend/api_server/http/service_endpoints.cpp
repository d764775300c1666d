/*
 * Registers the service's own health endpoint, which answers without reading the request.
 */
#include "backend/api_server/http/service_endpoints.h"

namespace talvane::api {

void register_service_endpoints(Router& router) {
  router.add("GET", "/api/health", [](ApiRequest&) { return json_response({{"ok", true}}); });
}

}  // namespace talvane::api
