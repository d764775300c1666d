#pragma once
// The one translation session of the service: the registry under `session_lock`, the start with
// its checks and waits, the stop, the status and log payloads, the app-state snapshot that the
// interface draws its main screen from, the live language change and the stop at shutdown.

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "backend/api_server/http/api_trace_events.h"
#include "backend/api_server/http/api_types.h"
#include "backend/api_server/account/hosted_client.h"
#include "backend/api_server/session/session_runner.h"
#include "backend/api_server/settings/settings_store.h"

namespace talvane::api {

inline constexpr const char* kAccountServiceUnreachable =
    "The account service could not be reached to check your personal voice. Check your "
    "connection and try again.";
inline constexpr const char* kSessionNotReady =
    "Translation session did not become ready. Microphone was not activated.";

// Where the app state takes what other parts of the service own: the user status, the user and
// personal-voice payloads and the device payload (each with its own fallbacks, never failing),
// and the voice id search of the personal-voice payload.
struct AppStateSources {
  std::function<nlohmann::json(ApiRequest&, bool force_refresh)> user_status;
  std::function<nlohmann::json(ApiRequest&, const nlohmann::json& user_status)> user_payload;
  std::function<nlohmann::json(ApiRequest&, const nlohmann::json& user_status)>
      custom_voice_payload;
  std::function<nlohmann::json(ApiRequest&, bool force_refresh)> audio_devices;
  std::function<std::optional<std::string>(const nlohmann::json& custom_voice)>
      extract_custom_voice_id;
};

// Sources for a service without an account backend or audio library: signed out, no personal
// voice, no devices.
AppStateSources signed_out_app_state_sources();

// SESSION_START_FAST_WAIT_SEC, read at each start (0.25 s when unset or not a number).
Seconds session_start_wait_from_env();

// The configured limits, in seconds, and the watchdog period SESSION_CHECK_INTERVAL_SEC (10 s;
// tests shorten it); a period that does not parse, or is not above zero, is an error.
Result<SessionTimings> read_session_timings(double max_session_seconds, double idle_warning_seconds,
                                            double idle_stop_grace_seconds);

struct SessionServiceOptions {
  SettingsStore* settings = nullptr;
  AppStateSources sources = signed_out_app_state_sources();
  // Fresh provider credentials for the request's token, bypassing any cache.
  std::function<LiveCredentialsResult(const std::string& token)> fetch_live_credentials;
  std::function<void()> invalidate_live_credentials;
  // Called after a session starts or stops: the next user status reads the account state anew.
  std::function<void()> forget_account_state;
  std::shared_ptr<const SessionEnvironment> environment;
  const ApiPerfTrace* trace = nullptr;  // may be null
  std::function<Seconds()> start_wait = session_start_wait_from_env;
  Seconds start_wait_step{0.05};
  Seconds restart_pause{0.35};  // after stopping the old session, so its devices are free
};

class SessionService {
 public:
  explicit SessionService(SessionServiceOptions options);
  ~SessionService();

  // POST /api/session/{test,broadcast}/start; `mode` is "testing" or "broadcasting".
  ApiResponse start_session(ApiRequest& request, const std::string& mode);
  // POST /api/session/stop
  ApiResponse stop_session(ApiRequest& request);

  nlohmann::json get_session_status_payload() const;
  nlohmann::json get_translation_log_payload() const;
  // "broadcasting" or "testing" while such a session runs, else "quick_expanded".
  std::string get_preview_state() const;
  nlohmann::json get_app_state_payload(ApiRequest& request, bool force_refresh_status = true,
                                       bool force_refresh_audio = false);

  // After PATCH /api/settings stored `stored`: the languages that `data` names reach the running
  // engine.
  void apply_live_translation_settings(const nlohmann::json& data,
                                       const TranslationSettings& stored);
  // At process exit or on a signal: stops and unregisters the session, if any.
  void stop_active_session_for_shutdown(const std::string& reason = "process shutdown");

  std::shared_ptr<TranslationSessionRunner> registered_runner() const;

 private:
  std::shared_ptr<TranslationSessionRunner> take_runner();
  void stop_existing_session_for_restart();
  void trace(std::string_view event, std::chrono::steady_clock::time_point started,
             const std::vector<PerfField>& fields = {}) const;

  SessionServiceOptions options_;
  // Guards only the registry; never held while a runner stops or is waited for.
  mutable std::mutex session_lock_;
  std::shared_ptr<TranslationSessionRunner> session_runner_;
  // Serialises "stop the old session, start and register the new one" across start requests.
  std::mutex start_lock_;
};

// {"running": false, "ready": false, "mode": null, "error": null, "warning": null}
nlohmann::json idle_session_status();

nlohmann::json translation_log_json(const std::vector<engine::TranslationLogEntry>& entries);

}  // namespace talvane::api
