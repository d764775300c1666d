/*
 * Registers the settings routes: GET returns the source and target language lists, and PATCH
 * stores the patch through the SettingsStore and, when the body names a language, passes it on to
 * the live-update callback.
 */
#include "backend/api_server/settings/settings_endpoints.h"

namespace talvane::api {

void register_settings_endpoints(Router& router, SettingsStore& store,
                                 LiveLanguageUpdate live_language_update) {
  router.add("GET", "/api/settings/options", [](ApiRequest&) {
    return json_response(
        {{"sourceLanguages", source_language_options()}, {"languages", language_options()}});
  });

  // The store is captured by reference, so it must outlive the router; the callback is copied in
  // and may be empty.
  router.add("PATCH", "/api/settings", [&store, live_language_update](ApiRequest& request) {
    auto settings = store.apply_patch(request.body);
    bool names_language =
        request.body.contains("fromLanguage") || request.body.contains("toLanguage");
    if (names_language && live_language_update) live_language_update(request.body, settings);
    return json_response(settings_to_json(settings));
  });
}

}  // namespace talvane::api
