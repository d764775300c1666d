#pragma once
// Creating, switching on or off and deleting the personal voice: relayed to the hosted service
// with the request's token, then answered with the state read anew.

#include <functional>

#include <nlohmann/json.hpp>

#include "backend/api_server/account/hosted_client.h"
#include "backend/api_server/http/router.h"
#include "backend/api_server/account/user_status.h"

namespace talvane::api {

// The app state snapshot of the request, built with a fresh user status.
using AppStateSnapshot = std::function<nlohmann::json(ApiRequest&)>;

// After a change: drops the request's cached user status, reads the personal-voice payload and
// the app state anew, and answers {"ok", "result", "customVoice", "state"} with `status`.
ApiResponse custom_voice_state_response(ApiRequest& request, UserStatusService& users,
                                        const AppStateSnapshot& app_state,
                                        const nlohmann::json& result, int status);

// POST /api/custom-voice, /api/custom-voice/enable and /api/custom-voice/delete.
void register_personal_voice_endpoints(Router& router, const HostedClient& hosted,
                                       UserStatusService& users, AppStateSnapshot app_state);

}  // namespace talvane::api
