/*
 * Serves the translation-session requests of the API: starting, stopping and reporting a session,
 * building the app-state payload, and passing live language changes on. At most one runner is
 * registered, guarded by session_lock_; start_lock_ serializes starts so that stopping the old
 * runner and registering the new one happen as one step. A start checks the personal voice and the
 * live credentials, replaces any running session, then polls the new runner until it is ready, has
 * failed or the start wait runs out, and removes it again when it did not come up. A stop takes
 * the runner out of the registry before stopping it, so each runner is stopped by the one caller
 * that took it.
 */
#include "backend/api_server/session/session_service.h"

#include <thread>

#include "backend/api_server/session/engine_settings_builder.h"
#include "backend/api_server/account/user_sync.h"
#include "common/console.h"
#include "common/env.h"
#include "common/text.h"

namespace talvane::api {
namespace {

using nlohmann::json;

// Converts any duration, including fractional Seconds, to whole nanoseconds before sleeping.
template <typename Rep, typename Period>
void sleep_for(std::chrono::duration<Rep, Period> duration) {
  std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
}

}  // namespace

// The status shown when no session is registered: the runner's keys without "audio".
json idle_session_status() {
  return {{"running", false},
          {"ready", false},
          {"mode", nullptr},
          {"error", nullptr},
          {"warning", nullptr}};
}

json translation_log_json(const std::vector<engine::TranslationLogEntry>& entries) {
  json list = json::array();
  for (const auto& entry : entries) {
    list.push_back({{"id", entry.id},
                    {"type", entry.type},
                    {"timestamp", entry.timestamp},
                    {"text", entry.text}});
  }
  return list;
}

// The user-facing sources of a signed-out app. Since no voice id is ever extracted, start_session
// with these sources always returns before fetching credentials, with 409 or 502.
AppStateSources signed_out_app_state_sources() {
  AppStateSources sources;
  sources.user_status = [](ApiRequest&, bool) -> json {
    return {{"isLoggedIn", false}, {"email", nullptr}};
  };
  sources.user_payload = [](ApiRequest&, const json&) -> json { return {{"email", ""}}; };
  sources.custom_voice_payload = [](ApiRequest&, const json&) -> json {
    return {{"available", true},
            {"enabled", false},
            {"voiceId", nullptr},
            {"voice_id", nullptr},
            {"cartesia_voice_id", nullptr},
            {"status", "none"},
            {"ui_state", "none"},
            {"uiState", "none"}};
  };
  sources.audio_devices = [](ApiRequest&, bool) -> json {
    return {{"microphones", json::array()},     {"speakers", json::array()},
            {"hasMicrophone", false},           {"hasSpeaker", false},
            {"virtualAudioInstalled", false},   {"selectedInputDeviceId", nullptr},
            {"selectedOutputDeviceId", nullptr}};
  };
  sources.extract_custom_voice_id = [](const json&) -> std::optional<std::string> {
    return std::nullopt;
  };
  return sources;
}

// An unset, blank, unparsable or negative value falls back to 0.25 s; "0" gives no wait at all,
// and "1.5" waits 1.5 s.
Seconds session_start_wait_from_env() {
  constexpr Seconds kDefault{0.25};
  auto text = env_get("SESSION_START_FAST_WAIT_SEC");
  if (!text || trim(*text).empty()) return kDefault;
  auto value = parse_number(*text);
  return value && *value >= 0 ? Seconds(*value) : kDefault;
}

// The check interval starts at 10 s, which read_env_number may replace; a read failure is returned
// as is. Timings not set here keep their defaults.
Result<SessionTimings> read_session_timings(double max_session_seconds, double idle_warning_seconds,
                                            double idle_stop_grace_seconds) {
  double check_interval = 10;
  if (auto status = read_env_number("SESSION_CHECK_INTERVAL_SEC", check_interval); !status) {
    return Error{status.error()};
  }
  // The watchdog waits this long between turns, so zero or a negative value is refused.
  if (check_interval <= 0) return Error{"SESSION_CHECK_INTERVAL_SEC must be above zero"};
  SessionTimings timings;
  timings.max_session = Seconds(max_session_seconds);
  timings.idle_warning = Seconds(idle_warning_seconds);
  timings.idle_stop_grace = Seconds(idle_stop_grace_seconds);
  timings.check_interval = Seconds(check_interval);
  return timings;
}

SessionService::SessionService(SessionServiceOptions options) : options_(std::move(options)) {}

SessionService::~SessionService() = default;

void SessionService::trace(std::string_view event, std::chrono::steady_clock::time_point started,
                           const std::vector<PerfField>& fields) const {
  if (options_.trace) options_.trace->perf_trace(event, started, fields);
}

// Returns a copy of the pointer, so the runner stays alive for the caller after the lock is
// released even if it is unregistered meanwhile.
std::shared_ptr<TranslationSessionRunner> SessionService::registered_runner() const {
  std::lock_guard lock(session_lock_);
  return session_runner_;
}

// Leaves the registry empty, so of two concurrent callers only one gets the runner to stop.
std::shared_ptr<TranslationSessionRunner> SessionService::take_runner() {
  std::lock_guard lock(session_lock_);
  return std::exchange(session_runner_, nullptr);
}

json SessionService::get_session_status_payload() const {
  auto runner = registered_runner();
  return runner ? runner->status_payload() : idle_session_status();
}

// The engine may throw while its log is read; the error is printed and an empty list is returned,
// so the app state can still be built.
json SessionService::get_translation_log_payload() const {
  auto runner = registered_runner();
  if (!runner) return json::array();
  try {
    return translation_log_json(runner->translation_log());
  } catch (const std::exception& error) {
    console_line(std::string("TRANSLATION LOG ERROR: ") + error.what());
    return json::array();
  }
}

// A running session's mode, else "quick_expanded", including for a registered session that has
// ended.
std::string SessionService::get_preview_state() const {
  auto runner = registered_runner();
  if (runner && runner->is_running()) return runner->mode();
  return "quick_expanded";
}

json SessionService::get_app_state_payload(ApiRequest& request, bool force_refresh_status,
                                           bool force_refresh_audio) {
  const auto& sources = options_.sources;
  auto settings = options_.settings->ensure_current_user_settings_loaded();
  // The payload always shows the personal voice mode, whatever the stored settings hold.
  settings.voiceMode = "personal";
  auto user_status = sources.user_status(request, force_refresh_status);
  auto audio_devices = sources.audio_devices(request, force_refresh_audio);
  auto custom_voice = sources.custom_voice_payload(request, user_status);
  return {{"screen", "main"},
          {"previewState", get_preview_state()},
          {"settings", settings_to_json(settings)},
          {"settingsOptions",
           {{"sourceLanguages", source_language_options()}, {"languages", language_options()}}},
          {"user", sources.user_payload(request, user_status)},
          {"userStatus", user_status},
          {"customVoice", custom_voice},
          {"audioDevices", audio_devices},
          {"sessionStatus", get_session_status_payload()},
          {"translationLog", get_translation_log_payload()}};
}

// Runs under start_lock_ from start_session, so no other start can register a runner during the
// stop and the pause.
void SessionService::stop_existing_session_for_restart() {
  auto old = take_runner();
  if (!old) return;
  old->stop();
  // The old session's audio devices are released shortly after its components stop.
  sleep_for(options_.restart_pause);
}

ApiResponse SessionService::start_session(ApiRequest& request, const std::string& mode) {
  const auto started = std::chrono::steady_clock::now();
  const auto& sources = options_.sources;
  trace("start_session_request", started);

  auto settings = options_.settings->ensure_current_user_settings_loaded();
  console_line("personal_voice_engine_selected=cartesia");
  trace("personal_voice_engine_selected", started, {{"provider", "cartesia"}});
  trace("start_session_settings_loaded", started);

  auto user_status = sources.user_status(request, false);
  trace("start_session_user_status", started);
  auto custom_voice = sources.custom_voice_payload(request, user_status);
  auto voice_id = sources.extract_custom_voice_id(custom_voice);
  // Surrounding blanks are trimmed, and a voice id that is blank after trimming counts as none.
  if (voice_id) voice_id = trim(*voice_id);
  if (voice_id && voice_id->empty()) voice_id.reset();
  trace("start_session_custom_voice", started, {{"has_voice_id", voice_id.has_value()}});
  if (!voice_id) {
    // Without the account service's answer the voice is unknown, not missing: saying it is
    // missing would send a user who has one off to create another.
    const bool unknown = request.context.account_service_unavailable ||
                         (user_status.is_object() && user_status.value("status_source", json()) ==
                                                         "account_state_for_user_unavailable");
    auto state = get_app_state_payload(request, true, false);
    if (unknown) {
      return json_response(
          {{"ok", false}, {"error", kAccountServiceUnreachable}, {"state", std::move(state)}}, 502);
    }
    return json_response(
        {{"ok", false}, {"error", kPersonalVoiceRequired}, {"state", std::move(state)}}, 409);
  }

  // Without a fetcher the start fails the same way as a refused fetch, with the
  // credentials-unavailable error and 502.
  auto credentials = options_.fetch_live_credentials
                         ? options_.fetch_live_credentials(request.context.token.value_or(""))
                         : LiveCredentialsResult{false, 502, kCredentialsUnavailable, std::nullopt};
  if (!credentials.ok) {
    // The cached user status is dropped so the next request asks again.
    invalidate_user_status_cache(request);
    auto error = credentials.error.value_or(kCredentialsUnavailable);
    auto state = get_app_state_payload(request);
    return json_response({{"ok", false}, {"error", error}, {"state", std::move(state)}},
                         credentials_status_code(error));
  }

  std::shared_ptr<TranslationSessionRunner> runner;
  {
    // One start at a time from here, so no runner is ever left running unregistered.
    std::lock_guard serial(start_lock_);
    // take_runner locks session_lock_ itself, so the old runner is taken before session_lock_ is
    // locked below; the lock order is always start_lock_ then session_lock_.
    stop_existing_session_for_restart();
    trace("start_session_existing_stopped", started);
    std::lock_guard lock(session_lock_);
    runner = std::make_shared<TranslationSessionRunner>(
        mode, settings, request.context.token.value_or(""), *voice_id,
        credentials.credentials.value_or(json::object()), options_.environment);
    // Started and registered under session_lock_, so a reader of the registry never sees this
    // runner before it has started.
    runner->start();
    session_runner_ = runner;
  }
  if (options_.forget_account_state) options_.forget_account_state();
  trace("start_session_runner_started", started);

  // The poll ends on the first of: ready, an error, a session that stopped running, or the start
  // wait running out.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::nanoseconds>(options_.start_wait());
  while (!runner->is_ready() && !runner->error() && runner->is_running() &&
         std::chrono::steady_clock::now() < deadline) {
    sleep_for(options_.start_wait_step);
  }

  // The registered session's status: when a later start is replacing this session, that later
  // session is what the user now has. It is read under the start lock, so a replacement is
  // either not begun or already registered, never half-way (old one taken, new one not yet in).
  json status;
  {
    std::lock_guard serial(start_lock_);
    status = get_session_status_payload();
  }
  auto error = status["error"];
  trace("start_session_startup_status", started,
        {{"running", status["running"].get<bool>()},
         {"ready", status["ready"].get<bool>()},
         {"error", error.is_string() ? error.get<std::string>() : std::string("None")}});
  // A session that is not running, or has an error, fails the start even when it is still
  // registered.
  if (!status["running"].get<bool>() || !error.is_null()) {
    {
      std::lock_guard lock(session_lock_);
      // Removes only this runner, so a later start's replacement stays registered.
      if (session_runner_ == runner) session_runner_.reset();
    }
    runner->stop();
    trace("start_session_response", started);
    // The session's own error when it has one, else the not-ready sentence, always with 500.
    return json_response(
        {{"ok", false}, {"error", error.is_string() ? error : json(kSessionNotReady)}}, 500);
  }

  auto state = get_app_state_payload(request, false, false);
  state["previewState"] = mode;
  trace("start_session_app_state_ready", started);
  trace("start_session_response", started);
  return json_response({{"ok", true}, {"mode", mode}, {"state", std::move(state)}});
}

ApiResponse SessionService::stop_session(ApiRequest& request) {
  if (auto runner = take_runner()) {
    // Marked first, so the shutdown's own failures are not reported as session errors.
    runner->request_stop();
    runner->stop();
    // The next start fetches a fresh user status and fresh credentials.
    invalidate_user_status_cache(request);
    if (options_.invalidate_live_credentials) options_.invalidate_live_credentials();
    if (options_.forget_account_state) options_.forget_account_state();
  }
  // Even without a session the answer is ok, with a freshly fetched user status.
  auto state = get_app_state_payload(request, true, false);
  state["screen"] = "main";
  state["previewState"] = get_preview_state();
  // Forced idle here, even when a concurrent start has registered a new runner since the take
  // above.
  state["sessionStatus"] = idle_session_status();
  return json_response({{"ok", true}, {"state", std::move(state)}});
}

void SessionService::apply_live_translation_settings(const json& data,
                                                     const TranslationSettings& stored) {
  std::shared_ptr<TranslationSessionRunner> runner;
  {
    std::lock_guard lock(session_lock_);
    // Only a running session takes live changes; an ended one that is still registered is left
    // alone.
    if (session_runner_ && session_runner_->is_running()) runner = session_runner_;
  }
  if (!runner || !data.is_object()) return;
  // A member counts only when it is present and not null.
  auto named = [&data](const char* member) {
    auto it = data.find(member);
    return it != data.end() && !it->is_null();
  };
  std::optional<LiveLanguage> source;
  std::optional<LiveLanguage> target;
  // The languages come from the stored settings, not from the request data, which only tells which
  // of them changed; each is handed to the engine as its code plus its stored name.
  if (named("fromLanguage")) {
    source = LiveLanguage{language_to_code(stored.fromLanguage), stored.fromLanguage};
  }
  if (named("toLanguage")) {
    target = LiveLanguage{language_to_code(stored.toLanguage), stored.toLanguage};
  }
  runner->apply_live_languages(source, target);
}

// Takes the runner so that no later request sees it. With a reason of "shutdown" the printed line
// reads "Stopping active translation session before shutdown."
void SessionService::stop_active_session_for_shutdown(const std::string& reason) {
  auto runner = take_runner();
  if (!runner) return;
  console_line("Stopping active translation session before " + reason + ".");
  runner->stop();
}

}  // namespace talvane::api
