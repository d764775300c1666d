#pragma once

#include <functional>

#include "backend/api_server/http/router.h"
#include "backend/api_server/settings/settings_store.h"

namespace talvane::api {

// Passes a language change on to the running session, if there is one: the request's body and the
// record as stored after it.
using LiveLanguageUpdate =
    std::function<void(const nlohmann::json& body, const TranslationSettings& stored)>;

// GET /api/settings/options and PATCH /api/settings.
void register_settings_endpoints(Router& router, SettingsStore& store,
                                 LiveLanguageUpdate live_language_update);

}  // namespace talvane::api
