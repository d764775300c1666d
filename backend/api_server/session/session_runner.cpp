/*
 * Runs one translation session on its own thread: run_session builds the engine settings, creates
 * the engine through the environment's factory and drives engine->run() on a private io_context
 * until it ends. Once the engine reports ready, a detached watchdog thread checks the maximum
 * session time and the idle rule and calls stop() when either trips. stop() posts a shutdown onto
 * the session loop, waits with deadlines for it and for the session thread, and falls back to
 * stopping the engine's components directly. Status, audio and log readers may call in from any
 * thread.
 */
#include "backend/api_server/session/session_runner.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "backend/api_server/session/engine_settings_builder.h"
#include "common/console.h"

namespace talvane::api {
namespace {

using nlohmann::json;
namespace asio = boost::asio;

// Recovers the message of a captured exception so it can be reported as error text; anything not
// derived from std::exception becomes "unknown error".
std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Converts the environment's timings to nanoseconds before they are passed to wait_for;
// duration_cast truncates any finer fraction.
template <typename Rep, typename Period>
std::chrono::nanoseconds as_nanoseconds(std::chrono::duration<Rep, Period> duration) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
}

}  // namespace

// The session's event loop and the engine built on it. The engine is declared last so that it
// goes first: its sockets and timers belong to the loop.
struct TranslationSessionRunner::SessionLoop {
  asio::io_context io;
  std::shared_ptr<SessionEngine> engine;
};

// Writes a device reference as JSON: null when absent, the number for an int index, otherwise the
// name string.
json device_json(const std::optional<engine::DeviceRef>& device) {
  if (!device) return nullptr;
  if (auto index = std::get_if<int>(&*device)) return *index;
  return std::get<std::string>(*device);
}

// clock_ is initialised from *env_->clock, so the environment and its clock must not be null.
TranslationSessionRunner::TranslationSessionRunner(
    std::string mode, TranslationSettings settings, std::string auth_token,
    std::string custom_voice_id, nlohmann::json live_credentials,
    std::shared_ptr<const SessionEnvironment> environment)
    : mode_(std::move(mode)),
      settings_(std::move(settings)),
      auth_token_(std::move(auth_token)),
      custom_voice_id_(std::move(custom_voice_id)),
      live_credentials_(std::move(live_credentials)),
      env_(std::move(environment)),
      clock_(*env_->clock) {}

TranslationSessionRunner::~TranslationSessionRunner() = default;

void TranslationSessionRunner::trace(std::string_view event,
                                     const std::vector<PerfField>& fields) const {
  if (env_->trace) env_->trace->perf_trace(event, trace_started_, fields);
}

std::optional<std::string> TranslationSessionRunner::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::optional<std::string> TranslationSessionRunner::warning() const {
  std::lock_guard lock(mutex_);
  return warning_;
}

void TranslationSessionRunner::set_error(std::string text) {
  std::lock_guard lock(mutex_);
  error_ = std::move(text);
}

std::shared_ptr<SessionEngine> TranslationSessionRunner::engine() const {
  std::lock_guard lock(mutex_);
  if (!loop_ || !loop_->engine) return nullptr;
  // Shares ownership of the whole loop, so the engine can never outlive it.
  return std::shared_ptr<SessionEngine>(loop_, loop_->engine.get());
}

// Only one session thread at a time: a second call returns while the runner is running or a thread
// is still recorded, which only stop() clears once that thread has ended.
void TranslationSessionRunner::start() {
  {
    std::lock_guard lock(mutex_);
    if (is_running_.load() || has_thread_) return;
    started_at_ = clock_.wall();
    idle_.last_activity_at = started_at_;
    has_thread_ = true;
  }
  trace_started_ = std::chrono::steady_clock::now();
  is_running_.store(true);
  trace("runner_start", {{"mode", mode_}});
  // Detached: the thread owns a reference to the runner and must not keep the process alive.
  std::thread([self = shared_from_this()] { self->run_thread(); }).detach();
}

// Errors are recorded only when no stop was asked for, so a requested stop never shows as a
// failure. Teardown then wakes the watchdog, stops the components, marks the loop closed so stop()
// no longer posts to it, and sets thread_ended_ last for stop() to wait on.
void TranslationSessionRunner::run_thread() {
  trace("runner_thread_start");
  Status outcome = ok_status();
  try {
    outcome = run_session();
  } catch (const std::exception& error) {
    outcome = Error{error.what()};
  }
  if (!outcome) {
    if (!stop_requested_.load()) {
      set_error(outcome.error());
      console_line("SESSION ERROR: " + outcome.error());
    } else {
      console_line("SESSION STOPPED: " + outcome.error());
    }
  }
  is_running_.store(false);
  watchdog_stop_event_.set();
  stop_translator_components();
  {
    std::lock_guard lock(mutex_);
    loop_open_ = false;
  }
  thread_ended_.set();
}

Status TranslationSessionRunner::run_session() {
  if (!env_->engine_factory || !env_->engine_defaults) return Error{kEngineUnavailable};
  auto loop = std::make_shared<SessionLoop>();
  {
    std::lock_guard lock(mutex_);
    loop_ = loop;
    loop_open_ = true;
  }
  trace("runner_loop_ready");

  std::weak_ptr<TranslationSessionRunner> weak = weak_from_this();
  // The ready callback holds only a weak pointer, so the engine's callback does not keep the
  // runner alive and does nothing once the runner is gone.
  EngineSettingsRequest request{mode_, settings_, live_credentials_, custom_voice_id_, [weak] {
                                  if (auto self = weak.lock()) self->mark_ready();
                                }};
  auto settings =
      build_engine_settings(&*env_->engine_defaults, request, *env_->devices, env_->trace);
  if (!settings) return Error{settings.error()};
  trace("runner_settings_ready");

  auto built = env_->engine_factory(*settings, loop->io);
  if (!built) return Error{built.error()};

  auto outcome = std::make_shared<std::optional<Status>>();
  {
    // Under the lock, so a stop either sees the engine (and shuts it down on the loop) or the
    // session sees the stop and never runs.
    std::lock_guard lock(mutex_);
    loop->engine = std::move(*built);
    // Returning here still leaves the engine in loop_, so run_thread's stop_translator_components
    // reaches it.
    if (stop_requested_.load()) return Error{"the session was stopped before it ran"};
    asio::co_spawn(
        loop->io,
        // A plain pointer: a handler the loop never ran must not own the engine when the loop
        // is destroyed.
        [engine = loop->engine.get(), outcome]() -> asio::awaitable<void> {
          Status ran = co_await engine->run();
          *outcome = std::move(ran);
        },
        [outcome, &io = loop->io](std::exception_ptr error) {
          // io.stop() makes io.run() return as soon as run() finishes or throws; an exception
          // becomes the outcome's error text.
          if (error) *outcome = Error{exception_text(error)};
          io.stop();
        });
  }
  trace("runner_translator_ready");
  loop->io.run();
  // A shutdown submitted just as the run ended still gets to finish what is ready.
  loop->io.restart();
  loop->io.poll();
  return outcome->value_or(Error{"Translation engine stopped unexpectedly."});
}

// Runs at most once, because the second call sees ready_ already set. The idle clock restarts at
// the ready time, so start-up does not count as idle.
void TranslationSessionRunner::mark_ready() {
  {
    std::lock_guard lock(mutex_);
    if (ready_.is_set()) return;
    ready_at_ = clock_.wall();
    idle_.last_activity_at = *ready_at_;
  }
  ready_.set();
  trace("runner_ready", {{"mode", mode_}});
  start_watchdog_once();
}

// Only flags the stop and wakes the watchdog; unlike stop(), it shuts nothing down.
void TranslationSessionRunner::request_stop() {
  stop_requested_.store(true);
  is_running_.store(false);
  watchdog_stop_event_.set();
}

void TranslationSessionRunner::start_watchdog_once() {
  if (watchdog_started_.exchange(true)) return;
  std::thread([self = shared_from_this()] { self->run_watchdog(); }).detach();
}

void TranslationSessionRunner::run_watchdog() {
  {
    std::lock_guard lock(mutex_);
    watchdog_thread_id_ = std::this_thread::get_id();
  }
  // wait_for times out between checks and the loop goes on; once the stop event is set it returns
  // true and the loop ends. A stopped runner or a failed check ends it too.
  while (!watchdog_stop_event_.wait_for(as_nanoseconds(env_->timings.check_interval))) {
    if (!is_running_.load() || !watchdog_check()) break;
  }
  watchdog_ended_.set();
}

bool TranslationSessionRunner::watchdog_check() {
  try {
    const auto now = clock_.wall();
    Clock::WallTime started_at;
    {
      std::lock_guard lock(mutex_);
      started_at = started_at_;
    }
    // Measured from started_at_, set in start(), and not from the ready time that the idle rule
    // uses.
    if (Seconds(now - started_at) >= env_->timings.max_session) {
      set_error(kMaxSessionTimeStop);
      stop();
      return false;
    }
    if (should_stop_for_idle(now)) {
      set_error(kIdleStop);
      stop();
      return false;
    }
    return true;
  } catch (const std::exception& error) {
    // Any exception from the checks also stops the session, with its message as the error.
    set_error(error.what());
    stop();
    return false;
  }
}

// get_audio_status and translation_log take mutex_ through engine(), so both are read before the
// lock is taken here; the verdict's warning, or its absence, replaces warning_ at every check.
bool TranslationSessionRunner::should_stop_for_idle(Clock::WallTime now) {
  auto audio = get_audio_status();
  auto non_silent = audio["nonSilentChunks"].get<std::uint64_t>();
  auto log_count = translation_log().size();
  std::lock_guard lock(mutex_);
  auto verdict = check_idle(idle_, non_silent, log_count, now, env_->timings.idle_warning,
                            env_->timings.idle_stop_grace);
  warning_ = verdict.warning;
  return verdict.stop;
}

// Stopping runs in stages, each bounded by a timing from the environment: a shutdown coroutine on
// the session loop, then the session thread's end, then the watchdog's end.
void TranslationSessionRunner::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!is_running_.load() && !has_thread_) return;
  }
  stop_requested_.store(true);
  watchdog_stop_event_.set();

  std::shared_ptr<SessionLoop> loop;
  {
    std::lock_guard lock(mutex_);
    // The shutdown is posted only while the loop is open and holds an engine; otherwise the
    // components are stopped directly.
    if (loop_open_ && loop_ && loop_->engine) loop = loop_;
  }
  if (loop) {
    struct ShutdownWait {
      ThreadEvent done;
      std::optional<std::string> error;  // written before `done` is set
    };
    auto wait = std::make_shared<ShutdownWait>();
    asio::co_spawn(
        loop->io,
        [engine = loop->engine.get()]() -> asio::awaitable<void> { co_await engine->shutdown(); },
        [wait](std::exception_ptr error) {
          if (error) wait->error = exception_text(error);
          wait->done.set();
        });
    // The loop may close before it runs the shutdown; then the thread's end is the answer.
    const auto deadline =
        std::chrono::steady_clock::now() + as_nanoseconds(env_->timings.shutdown_wait);
    bool finished = false;
    // Polls every 10 ms until the shutdown handler runs, the session thread ends, or shutdown_wait
    // passes.
    while (!(finished = wait->done.is_set()) && !thread_ended_.is_set() &&
           std::chrono::steady_clock::now() < deadline) {
      wait->done.wait_for(std::chrono::milliseconds(10));
    }
    // A thrown shutdown or a timeout falls back to stopping the components; a session thread that
    // ended on its own needs neither.
    if (finished && wait->error) {
      console_line("SESSION STOP ERROR: " + *wait->error);
      stop_translator_components();
    } else if (!finished && !thread_ended_.is_set()) {
      console_line("SESSION STOP ERROR: the engine did not shut down in time");
      stop_translator_components();
    }
  } else {
    stop_translator_components();
  }

  const bool thread_alive = !thread_ended_.wait_for(as_nanoseconds(env_->timings.thread_wait));
  if (thread_alive) stop_translator_components();

  std::thread::id watchdog_id;
  {
    std::lock_guard lock(mutex_);
    watchdog_id = watchdog_thread_id_;
  }
  // The watchdog calls stop() itself, so it must not wait on its own end; watchdog_thread_id_
  // tells the two threads apart.
  if (watchdog_started_.load() && watchdog_id != std::this_thread::get_id()) {
    watchdog_ended_.wait_for(as_nanoseconds(env_->timings.watchdog_wait));
  }

  is_running_.store(false);
  watchdog_stop_event_.set();
  if (!thread_alive) {
    // A thread still alive keeps the engine and its loop, so a later stop can try again.
    std::lock_guard lock(mutex_);
    loop_.reset();
    has_thread_ = false;
  }
}

// stop_components is tried first; only when it throws is each component stopped alone, in this
// order, with every failure logged and the rest still tried.
void TranslationSessionRunner::stop_translator_components() {
  auto engine = this->engine();
  if (!engine) return;
  try {
    engine->stop_components();
    return;
  } catch (const std::exception& error) {
    console_line(std::string("SESSION TRANSLATOR STOP ERROR: ") + error.what());
  }
  for (const char* name : {"engine", "deepgram", "tts", "mic"}) {
    try {
      engine->stop_component(name);
    } catch (const std::exception& error) {
      console_line(std::string("SESSION COMPONENT STOP ERROR (") + name + "): " + error.what());
    }
  }
}

json TranslationSessionRunner::get_audio_status() const {
  auto engine = this->engine();
  std::optional<MicStatus> mic = engine ? engine->mic_status() : std::nullopt;
  // Without a microphone the status falls back to the input chosen in the user's settings and zero
  // counters, which keeps the idle check's speech counter at 0.
  if (!mic) {
    return {{"inputDeviceId", settings_.inputDeviceId ? json(*settings_.inputDeviceId) : json()},
            {"outputDeviceId", engine ? device_json(engine->output_device()) : json()},
            {"sampleRate", nullptr},
            {"chunks", 0},
            {"nonSilentChunks", 0},
            {"lastPeak", 0},
            {"maxPeak", 0}};
  }
  return {{"inputDeviceId", device_json(mic->input_device)},
          {"outputDeviceId", device_json(engine->output_device())},
          {"sampleRate", mic->sample_rate},
          {"chunks", mic->total_chunks},
          {"nonSilentChunks", mic->non_silent_chunks},
          {"lastPeak", mic->last_peak},
          {"maxPeak", mic->max_peak}};
}

std::vector<engine::TranslationLogEntry> TranslationSessionRunner::translation_log() const {
  auto engine = this->engine();
  if (!engine) return {};
  return engine->get_translation_log();
}

// The error shown is chosen in order: the runner's own error, then the engine's last error unless
// a stop was requested, then kStoppedUnexpectedly when the session is not running and nobody asked
// it to stop.
json TranslationSessionRunner::status_payload() const {
  auto engine = this->engine();
  std::optional<std::string> error = this->error();
  if (!error && !stop_requested_.load() && engine) error = engine->last_error();
  if (!error && !is_running_.load() && !stop_requested_.load()) error = kStoppedUnexpectedly;
  auto warning = this->warning();
  return {{"running", is_running_.load()},
          {"ready", ready_.is_set()},
          {"mode", mode_},
          {"error", error ? json(*error) : json()},
          {"warning", warning ? json(*warning) : json()},
          {"audio", get_audio_status()}};
}

// Does nothing without an open loop holding an engine, or when neither language is given; a side
// left empty keeps its current code and label.
void TranslationSessionRunner::apply_live_languages(const std::optional<LiveLanguage>& source,
                                                    const std::optional<LiveLanguage>& target) {
  std::shared_ptr<SessionLoop> loop;
  {
    std::lock_guard lock(mutex_);
    if (loop_open_ && loop_ && loop_->engine) loop = loop_;
  }
  if (!loop || (!source && !target)) return;
  // Only the session loop changes the shared record: the engine reads it there without a lock.
  asio::post(loop->io, [settings = loop->engine->settings(), source, target] {
    if (!settings) return;
    if (source) {
      settings->source_lang = source->code;
      settings->source_lang_label = source->label;
    }
    if (target) {
      settings->target_lang = target->code;
      settings->target_lang_label = target->label;
    }
  });
}

}  // namespace talvane::api
