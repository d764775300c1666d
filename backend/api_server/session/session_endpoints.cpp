#include "backend/api_server/session/session_endpoints.h"

namespace talvane::api {

void register_session_endpoints(Router& router, SessionService& sessions) {
  router.add("POST", "/api/session/test/start", [&sessions](ApiRequest& request) {
    return sessions.start_session(request, "testing");
  });
  router.add("POST", "/api/session/broadcast/start", [&sessions](ApiRequest& request) {
    return sessions.start_session(request, "broadcasting");
  });
  router.add("POST", "/api/session/stop",
             [&sessions](ApiRequest& request) { return sessions.stop_session(request); });
  router.add("GET", "/api/session/status", [&sessions](ApiRequest&) {
    return json_response(sessions.get_session_status_payload());
  });
  router.add("GET", "/api/session/live-state", [&sessions](ApiRequest&) {
    return json_response({{"ok", true},
                          {"sessionStatus", sessions.get_session_status_payload()},
                          {"translationLog", sessions.get_translation_log_payload()}});
  });
  router.add("GET", "/api/session/translation-log", [&sessions](ApiRequest&) {
    return json_response(
        {{"ok", true}, {"translationLog", sessions.get_translation_log_payload()}});
  });
  router.add("GET", "/api/app-state", [&sessions](ApiRequest& request) {
    bool fresh = request.query("fresh") ? request.query_flag("fresh") : true;
    // Fresh also reads the sound server's devices again: the interface's Refresh after a cable
    // install learns from this answer whether the cable is there.
    return json_response(sessions.get_app_state_payload(request, fresh, fresh));
  });
  // A developer check that would play one given text through a queue-fed streaming synthesiser;
  // the engine's synthesiser takes whole segments only, so the check always reports why not.
  router.add("POST", "/api/dev/test-translation-synthesize", [](ApiRequest&) {
    return json_error(
        "streaming TTS imports failed: the speech synthesiser has no queue-fed streaming input",
        500);
  });
}

}  // namespace talvane::api
