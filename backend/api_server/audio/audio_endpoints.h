#pragma once

#include "backend/api_server/audio/audio_device_service.h"
#include "backend/api_server/http/router.h"
#include "backend/api_server/settings/settings_store.h"

namespace talvane::api {

// GET and PATCH /api/audio/devices, GET /api/audio/input-level and GET /api/onboarding/status.
void register_audio_endpoints(Router& router, AudioDeviceService& devices, SettingsStore& settings);

}  // namespace talvane::api
