#include "backend/api_server/audio/audio_endpoints.h"

#include <stdexcept>

namespace talvane::api {

void register_audio_endpoints(Router& router, AudioDeviceService& devices,
                              SettingsStore& settings) {
  router.add("GET", "/api/audio/devices", [&devices](ApiRequest& request) {
    const bool fresh = !request.query("fresh") || request.query_flag("fresh");
    return json_response(devices.payload(request.context, fresh));
  });

  // Devices are never chosen here: the engine picks its own, so a named device only clears the
  // stored choice.
  router.add("PATCH", "/api/audio/devices", [&devices, &settings](ApiRequest& request) {
    settings.ensure_current_user_settings_loaded();
    settings.save_settings_state();
    return json_response({{"ok", true},
                          {"settings", settings_to_json(settings.current())},
                          {"devices", devices.payload(request.context, false)}});
  });

  router.add("GET", "/api/audio/input-level", [&devices](ApiRequest& request) {
    auto seconds = clamp_probe_seconds(request.query("seconds").value_or("1"));
    // Not a number: the server's standard failure.
    if (!seconds) throw std::invalid_argument("seconds is not a number");
    return devices.probe_input_level(*seconds);
  });

  router.add("GET", "/api/onboarding/status", [&devices](ApiRequest& request) {
    return json_response(get_onboarding_status(devices.payload(request.context, false)));
  });
}

}  // namespace talvane::api
