#pragma once
// One translation session: a session thread with its own event loop that builds the engine
// settings and runs the engine until a stop, an engine failure or the watchdog ends it; the
// watchdog thread that ends a session after the maximum time or when the user stays silent; and
// a stop that any thread may call and that never hangs on an engine that does not answer.
//
// Runners are shared (std::shared_ptr): the session and watchdog threads hold theirs until they
// end, so a runner outlives its registration for as long as its threads need it.

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/api_server/http/api_trace_events.h"
#include "backend/api_server/session/idle_check.h"
#include "backend/api_server/session/session_engine.h"
#include "backend/api_server/session/thread_event.h"
#include "backend/api_server/settings/translation_settings.h"
#include "common/clock.h"
#include "backend/engine/core/device_choice.h"

namespace talvane::api {

inline constexpr const char* kEngineUnavailable =
    "streaming.VADOverlapTranslator is not available. Check IMPORT ERROR above in terminal.";
inline constexpr const char* kMaxSessionTimeStop =
    "Session stopped automatically after the maximum session time.";
inline constexpr const char* kIdleStop =
    "Session stopped automatically because no speech was detected.";
inline constexpr const char* kStoppedUnexpectedly = "Translation session stopped unexpectedly.";

struct SessionTimings {
  Seconds max_session{7200};
  Seconds idle_warning{60};
  Seconds idle_stop_grace{60};
  Seconds check_interval{10};  // period of the watchdog
  Seconds shutdown_wait{2.5};  // for the engine's shutdown on the session loop
  Seconds thread_wait{2.5};    // for the session thread to end after a stop
  Seconds watchdog_wait{0.2};  // for the watchdog thread to end after a stop
};

// What every runner of the process shares.
struct SessionEnvironment {
  SessionEngineFactory engine_factory;              // empty: the engine is not available
  std::optional<engine::Settings> engine_defaults;  // none: the engine is not available
  engine::DeviceChoice* devices = nullptr;
  const ApiPerfTrace* trace = nullptr;  // may be null
  const Clock* clock = &system_clock();
  SessionTimings timings;
};

// A language as the engine takes it: its code and the name shown to the user.
struct LiveLanguage {
  std::string code;
  std::string label;
};

class TranslationSessionRunner : public std::enable_shared_from_this<TranslationSessionRunner> {
 public:
  TranslationSessionRunner(std::string mode, TranslationSettings settings, std::string auth_token,
                           std::string custom_voice_id, nlohmann::json live_credentials,
                           std::shared_ptr<const SessionEnvironment> environment);
  ~TranslationSessionRunner();
  TranslationSessionRunner(const TranslationSessionRunner&) = delete;
  TranslationSessionRunner& operator=(const TranslationSessionRunner&) = delete;

  const std::string& mode() const { return mode_; }
  const std::string& auth_token() const { return auth_token_; }

  // Starts the session thread once; a runner is never restarted.
  void start();
  // Shuts the engine down on its loop (else stops its components directly) and waits, each wait
  // bounded, for the session thread and the watchdog. Any thread; safe to call again.
  void stop();
  // The engine's microphone has started: the session is ready and the watchdog starts.
  void mark_ready();
  // Marks a stop as asked for before stop() runs, so that nothing after it counts as an error.
  void request_stop();

  // Safe to read while other threads change them.
  bool is_running() const { return is_running_.load(); }
  bool is_ready() const { return ready_.is_set(); }
  bool stop_requested() const { return stop_requested_.load(); }
  std::optional<std::string> error() const;
  std::optional<std::string> warning() const;
  bool thread_ended() const { return thread_ended_.is_set(); }
  bool has_engine() const { return engine() != nullptr; }

  // {"running", "ready", "mode", "error", "warning", "audio"}
  nlohmann::json status_payload() const;
  // {"inputDeviceId", "outputDeviceId", "sampleRate", "chunks", "nonSilentChunks", "lastPeak",
  // "maxPeak"}
  nlohmann::json get_audio_status() const;
  // The engine's log, oldest first; empty without an engine. Throws what the engine throws.
  std::vector<engine::TranslationLogEntry> translation_log() const;

  // Hands new languages to the running engine, on its loop; nothing without one.
  void apply_live_languages(const std::optional<LiveLanguage>& source,
                            const std::optional<LiveLanguage>& target);

  // One turn of the watchdog: the maximum time, then the idle rule. False when the session was
  // stopped (or the check failed) and the watchdog should end.
  bool watchdog_check();

 private:
  struct SessionLoop;

  void run_thread();
  Status run_session();
  void start_watchdog_once();
  void run_watchdog();
  bool should_stop_for_idle(Clock::WallTime now);
  void stop_translator_components();
  void set_error(std::string text);
  std::shared_ptr<SessionEngine> engine() const;
  void trace(std::string_view event, const std::vector<PerfField>& fields = {}) const;

  const std::string mode_;
  const TranslationSettings settings_;
  const std::string auth_token_;
  const std::string custom_voice_id_;
  const nlohmann::json live_credentials_;
  const std::shared_ptr<const SessionEnvironment> env_;
  const Clock& clock_;
  std::chrono::steady_clock::time_point trace_started_;

  std::atomic<bool> is_running_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> watchdog_started_{false};
  ThreadEvent ready_;
  ThreadEvent watchdog_stop_event_;
  ThreadEvent thread_ended_;
  ThreadEvent watchdog_ended_;

  // Guards everything below.
  mutable std::mutex mutex_;
  bool has_thread_ = false;
  bool loop_open_ = false;
  std::shared_ptr<SessionLoop> loop_;  // the loop and, once built, the engine on it
  std::thread::id watchdog_thread_id_;
  std::optional<std::string> error_;
  std::optional<std::string> warning_;
  Clock::WallTime started_at_;
  std::optional<Clock::WallTime> ready_at_;
  IdleState idle_;  // last_audio_activity_at and the counters of the last watchdog turn
};

// A device as JSON: its index, its name, or null.
nlohmann::json device_json(const std::optional<engine::DeviceRef>& device);

}  // namespace talvane::api
