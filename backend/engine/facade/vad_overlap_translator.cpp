/*
 * Joins the microphone, the streaming transcriber, the model translator and speech synthesis into
 * one TwoCarDelayEngine, and runs it on the caller's io_context until it fails or is shut down.
 * create builds the parts in order and hands blocking work to a small thread pool. run starts the
 * microphone, then waits on two coroutines, the engine and a shutdown watcher, through one timer
 * used as a wake-up. Whichever coroutine ends first leads to stop_components, which stops each
 * part once. Errors go into last_error under a lock so that other threads can read them.
 */
#include "backend/engine/facade/vad_overlap_translator.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>

#include "common/text.h"
#include "backend/engine/audio/audio_devices.h"
#include "backend/engine/loop/blocking_call.h"
#include "backend/engine/transcription/deepgram_transcriber.h"
#include "backend/engine/core/engine_trace.h"
#include "backend/engine/pipeline/failure_text.h"
#include "backend/engine/audio/mic_stream.h"
#include "backend/engine/speech/speech_synthesis.h"
#include "backend/engine/translation/translator.h"
#include "backend/engine/pipeline/two_car_delay_engine.h"

namespace talvane::engine {

namespace asio = boost::asio;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;

namespace {

// One model call, one synthesis and one whole-buffer playback at a time.
constexpr int kWorkerThreads = 3;
// A short pause at the end of run, after everything is stopped and before returning.
constexpr auto kWindDown = std::chrono::milliseconds(100);

// The transcriber's snapshots; keeps the microphone it reads alive as long as it is read.
class TranscriberSnapshots final : public SnapshotSource {
 public:
  // Holding the microphone here keeps it alive while snapshots are still awaited, because the
  // transcriber was built from a reference to it.
  TranscriberSnapshots(std::shared_ptr<DeepgramTranscriber> deepgram,
                       std::shared_ptr<MicStream> mic)
      : deepgram_(std::move(deepgram)), mic_(std::move(mic)) {}
  asio::awaitable<Result<std::optional<TranscriptSnapshot>>> next_snapshot() override {
    return deepgram_->next_snapshot();
  }

 private:
  std::shared_ptr<DeepgramTranscriber> deepgram_;
  std::shared_ptr<MicStream> mic_;
};

// The synthesiser as the scheduler sees it; whole-buffer playback runs on a worker.
class SynthesiserOutput final : public SpeechOutput {
 public:
  SynthesiserOutput(std::shared_ptr<OpenAITTS> tts, asio::any_io_executor worker)
      : tts_(std::move(tts)), worker_(std::move(worker)) {}
  asio::awaitable<bool> synthesize_and_play(const std::string& text) override {
    return tts_->synthesize_and_play(text);
  }
  asio::awaitable<Result<std::string>> synthesize(const std::string& text) override {
    return tts_->synthesize(text);
  }
  asio::awaitable<Status> play_pcm_bytes(const std::string& pcm) override {
    // Playback of the whole buffer runs on a worker, so the loop stays free. pcm is captured by
    // reference and read while this coroutine is suspended in the await.
    auto play = [tts = tts_, &pcm] { return tts->play_pcm_bytes(pcm); };
    co_return co_await run_blocking(worker_, play);
  }

 private:
  std::shared_ptr<OpenAITTS> tts_;
  asio::any_io_executor worker_;
};

// Runs one stop step and turns any exception into a console warning, so one failing part cannot
// prevent the later parts from stopping.
void stop_one(const char* name, const std::function<void()>& stop) {
  try {
    stop();
  } catch (const std::exception& error) {
    engine_console_line(std::string("STREAMING ") + name + " STOP WARN -> " + error.what());
  } catch (...) {
    engine_console_line(std::string("STREAMING ") + name + " STOP WARN -> unknown error");
  }
}

}  // namespace

struct VADOverlapTranslator::Parts {
  // The shutdown timer never expires on its own: a wait on it lasts until it is cancelled, which
  // turns it into an event that shutdown and run signal.
  Parts(std::shared_ptr<Settings> settings_in, asio::io_context& loop_in)
      : settings(std::move(settings_in)),
        loop(loop_in),
        shutdown_event(loop_in, asio::steady_timer::time_point::max()) {}

  std::shared_ptr<Settings> settings;
  asio::io_context& loop;
  asio::thread_pool workers{kWorkerThreads};
  std::shared_ptr<Translator> translator;
  std::shared_ptr<MicStream> mic;
  std::shared_ptr<OpenAITTS> tts;
  std::shared_ptr<DeepgramTranscriber> deepgram;
  std::unique_ptr<TwoCarDelayEngine> engine;

  // The shutdown event lives on the loop.
  asio::steady_timer shutdown_event;
  // shutdown_requested marks a stop asked for from outside, and run_ending marks run's own exit;
  // either one ends the watcher's loop.
  bool shutdown_requested = false;
  bool run_ending = false;

  mutable std::mutex error_mutex;
  std::optional<std::string> last_error;
  // Atomic, so the first of shutdown, run and the destructor to get here does the stopping and the
  // others return at once.
  std::atomic<bool> components_stopped{false};
  SteadyClock::time_point started_at;
};

Result<std::unique_ptr<VADOverlapTranslator>> VADOverlapTranslator::create(
    std::shared_ptr<Settings> settings, asio::io_context& loop) {
  // Every init trace event is timed from this first instant.
  const auto first = SteadyClock::now();
  const Settings& s = *settings;
  // Reports only whether each key or voice is set, never its value.
  engine_perf_trace(
      "translator_init_start", first,
      {{"has_openai_key", !s.api_key.empty()},
       {"has_deepgram_key", !s.deepgram_api_key.empty()},
       {"has_deepgram_token", !s.deepgram_access_token.empty()},
       {"has_cartesia_key", !s.cartesia_api_key.empty()},
       {"has_elevenlabs_key", !s.elevenlabs_api_key.empty()},
       {"has_voice_id", !s.cartesia_voice_id.empty() || !s.elevenlabs_voice_id.empty()}});
  auto parts = std::make_unique<Parts>(settings, loop);
  const auto worker = parts->workers.get_executor();

  engine_perf_trace("translator_openai_client_start", first);
  parts->translator = std::make_shared<Translator>(settings, worker);
  engine_perf_trace("translator_openai_client_done", first);

  engine_perf_trace("translator_mic_init_start", first);
  auto mic = MicStream::open(settings);
  // Nothing has started yet, so a failed microphone only returns its error.
  if (!mic) return Error{mic.error()};
  parts->mic = std::move(*mic);
  engine_perf_trace("translator_mic_init_done", first);

  auto tts = OpenAITTS::create(settings, worker);
  if (!tts) {
    // The microphone opened above is stopped before the error is returned and the parts are
    // dropped.
    parts->mic->stop();
    return Error{tts.error()};
  }
  parts->tts = std::move(*tts);
  engine_perf_trace("translator_tts_init_done", first);

  parts->deepgram =
      std::make_shared<DeepgramTranscriber>(settings, *parts->mic, loop.get_executor());
  // The lambda keeps the translator alive through its own shared pointer.
  TranslateFn translate = [translator = parts->translator](const std::string& source,
                                                           const std::string& context) {
    return translator->translate(source, context);
  };
  parts->engine = std::make_unique<TwoCarDelayEngine>(
      std::move(settings), std::move(translate),
      std::make_shared<SynthesiserOutput>(parts->tts, worker),
      [mic = parts->mic] { return mic->last_non_silent_wall_at(); }, loop.get_executor());

  parts->started_at = SteadyClock::now();
  engine_perf_trace("translator_init_done", first);
  return std::unique_ptr<VADOverlapTranslator>(new VADOverlapTranslator(std::move(parts)));
}

VADOverlapTranslator::VADOverlapTranslator(std::unique_ptr<Parts> parts)
    : parts_(std::move(parts)) {}

VADOverlapTranslator::~VADOverlapTranslator() {
  // Does nothing if run or shutdown has already stopped the parts.
  stop_components();
  // Work handed to the workers was cancelled by the stop and ends promptly.
  parts_->workers.join();
}

asio::awaitable<Status> VADOverlapTranslator::run() {
  Parts& p = *parts_;
  const Settings& s = *p.settings;
  // Decides only which voice id is printed.
  const bool elevenlabs = p.tts->voice_provider() == "elevenlabs";
  engine_console_line("Deepgram + OpenAI two-car streaming translator started.");
  engine_console_line("Direction: " + s.source_lang + " -> " + s.target_lang);
  engine_console_line(elevenlabs ? "Voice: Personal / ElevenLabs " + s.elevenlabs_voice_id
                                 : "Voice: Personal / Cartesia " + s.cartesia_voice_id);
  engine_console_line("Delay: " + format_float(s.delay_sec) +
                      "s | segment soft=" + std::to_string(s.segment_soft_words) +
                      ", max=" + std::to_string(s.segment_max_words) +
                      " | thought pause=" + format_float(s.utterance_pause_sec) + "s");
  engine_console_line(
      "Mode: continuous ASR buffer -> ordered translation queue -> prebuffered TTS playback");
  engine_console_line("Press Stop in UI to stop.\n");

  std::optional<std::string> failure;
  engine_perf_trace("mic_start_call");
  // If the microphone fails to start, no task is spawned: the error is recorded and the parts are
  // stopped directly.
  Status mic_started = p.mic->start();
  if (mic_started) {
    engine_perf_trace("mic_started");
    // A ready callback that throws is logged and ignored, and the run goes on.
    if (s.on_ready) {
      try {
        s.on_ready();
      } catch (const std::exception& error) {
        engine_console_line(std::string("STREAMING READY CALLBACK WARN -> ") + error.what());
      } catch (...) {
        engine_console_line("STREAMING READY CALLBACK WARN -> unknown error");
      }
    }

    // The two tasks report to one wake-up; whichever finishes first ends the wait.
    struct Tasks {
      // A timer that never expires; each task's completion handler cancels it to wake the wait
      // loops below.
      explicit Tasks(asio::io_context& loop) : wake(loop, asio::steady_timer::time_point::max()) {}
      asio::steady_timer wake;
      bool engine_done = false;
      bool shutdown_done = false;
      std::optional<std::string> engine_failure;
    };
    // Shared, so the completion handlers hold their own reference to the flags and the timer.
    auto tasks = std::make_shared<Tasks>(p.loop);
    auto source = std::make_shared<TranscriberSnapshots>(p.deepgram, p.mic);
    TwoCarDelayEngine* engine = p.engine.get();
    asio::co_spawn(
        p.loop,
        [tasks, engine, source]() -> asio::awaitable<void> {
          Status ended = co_await engine->run(source);
          // A returned error and a thrown exception both end up in engine_failure, and only the
          // completion handler marks the task done.
          if (!ended) tasks->engine_failure = ended.error();
        },
        [tasks](const std::exception_ptr& error) {
          if (error) tasks->engine_failure = failure_text(error);
          tasks->engine_done = true;
          tasks->wake.cancel();
        });
    asio::co_spawn(
        p.loop,
        [&p]() -> asio::awaitable<void> {
          // The flags are checked before each wait, so a cancel that came before the wait began is
          // still noticed.
          while (!p.shutdown_requested && !p.run_ending) {
            error_code ignored;
            co_await p.shutdown_event.async_wait(
                asio::redirect_error(asio::use_awaitable, ignored));
          }
        },
        [tasks](const std::exception_ptr&) {
          tasks->shutdown_done = true;
          tasks->wake.cancel();
        });
    // Either task's handler sets its flag before cancelling, and looping on the flags means a
    // cancel that came before this wait still counts.
    while (!tasks->engine_done && !tasks->shutdown_done) {
      error_code ignored;
      co_await tasks->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (tasks->engine_done) {
      if (tasks->engine_failure) {
        failure = tasks->engine_failure;
      } else if (!p.shutdown_requested) {
        failure = kEngineStoppedUnexpectedly;
      }
    }
    if (failure) {
      {
        std::lock_guard lock(p.error_mutex);
        p.last_error = failure;
      }
      engine_console_line("STREAMING TASK ERROR -> " + *failure);
    }
    // However it ended: stop everything, end the other task, and wait for both.
    stop_components();
    // Set before the cancel, so the watcher finds it when it wakes and leaves its loop.
    p.run_ending = true;
    p.shutdown_event.cancel();
    // Waits for the other task as well, because the watcher captures p by reference and must not
    // outlive this run.
    while (!tasks->engine_done || !tasks->shutdown_done) {
      error_code ignored;
      co_await tasks->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  } else {
    failure = mic_started.error();
    {
      std::lock_guard lock(p.error_mutex);
      p.last_error = failure;
    }
    engine_console_line("STREAMING TASK ERROR -> " + *failure);
    // No tasks were spawned on this path, so there is nothing to wait for before the wind-down.
    stop_components();
  }

  asio::steady_timer wind_down(p.loop, kWindDown);
  error_code ignored;
  co_await wind_down.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  // The returned error is the same text that was stored in last_error.
  if (failure) co_return Error{*failure};
  co_return ok_status();
}

asio::awaitable<void> VADOverlapTranslator::shutdown() {
  // The flag is set before the cancel so the watcher leaves its loop when it wakes; run then
  // treats an engine that ends without error as a normal stop.
  parts_->shutdown_requested = true;
  parts_->shutdown_event.cancel();
  stop_components();
  co_return;
}

void VADOverlapTranslator::stop_components() {
  Parts& p = *parts_;
  // exchange lets only the first caller do the stopping; every later call returns at once.
  if (p.components_stopped.exchange(true)) return;
  // Engine and translator stop together under one warning label, followed by the transcriber,
  // synthesis and then the microphone.
  stop_one("ENGINE", [&p] {
    p.engine->stop();
    p.translator->stop();
  });
  stop_one("DEEPGRAM", [&p] { p.deepgram->stop(); });
  stop_one("TTS", [&p] { p.tts->stop(); });
  stop_one("MIC", [&p] { p.mic->stop(); });
}

std::optional<std::string> VADOverlapTranslator::last_error() const {
  std::lock_guard lock(parts_->error_mutex);
  return parts_->last_error;
}

std::vector<TranslationLogEntry> VADOverlapTranslator::get_translation_log() const {
  return parts_->translator->get_translation_log();
}

const MicStream& VADOverlapTranslator::mic() const {
  return *parts_->mic;
}

std::optional<std::string> VADOverlapTranslator::output_device() const {
  const auto& device = parts_->settings->output_device;
  if (!device) return std::nullopt;
  // With no output device configured the result is nullopt; otherwise it is the device reference
  // as text.
  return device_ref_text(*device);
}

std::shared_ptr<Settings> VADOverlapTranslator::settings() const {
  return parts_->settings;
}

}  // namespace talvane::engine
