/*
 * Runs the five pipeline coroutines on one executor around a shared Core. The engine holds Core
 * through a shared pointer, and every spawned task, stop dispatch and outside-work wait holds its
 * own reference, so Core outlives the engine while work is in flight. run spawns the tasks, counts
 * them and sleeps on tasks_done until each completion has woken it and the count reaches zero.
 * Outside calls go through unless_stopped, so a stop cancels the waits instead of waiting for the
 * calls. Failed or empty translations and syntheses still push their id to the audio queue, so
 * ordered playback can move on.
 */
#include "backend/engine/pipeline/two_car_delay_engine.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <set>

#include "backend/engine/core/engine_trace.h"
#include "backend/engine/pipeline/failure_text.h"
#include "backend/engine/loop/loop_queue.h"
#include "backend/engine/pipeline/playback_order.h"

namespace talvane::engine {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Carries a segment's translated text from the translation worker to the synthesis loop under its
// segment id.
struct TextItem {
  long id = 0;
  std::string text;
};

}  // namespace

struct TwoCarDelayEngine::Core : std::enable_shared_from_this<Core> {
  Core(std::shared_ptr<Settings> settings_in, TranslateFn translator_in,
       std::shared_ptr<SpeechOutput> tts_in, SegmentCutter::LastSoundFn mic,
       asio::any_io_executor loop_in, const Clock& clock)
      : loop(std::move(loop_in)),
        settings(settings_in),
        translator(std::move(translator_in)),
        tts(std::move(tts_in)),
        cutter(std::move(settings_in), clock, std::move(mic)),
        translation_queue(loop),
        tts_text_queue(loop),
        tts_audio_queue(loop),
        tick_timer(loop),
        tasks_done(loop, asio::steady_timer::time_point::max()) {}

  asio::any_io_executor loop;
  // Declared before cutter, so it copies settings_in before cutter's initializer moves it;
  // reordering these members would leave this pointer empty.
  std::shared_ptr<Settings> settings;
  TranslateFn translator;
  std::shared_ptr<SpeechOutput> tts;
  SegmentCutter cutter;

  // Written from any thread by stop(); everything else lives on the loop.
  std::atomic<bool> running{false};
  // Once set, run refuses to start and the destructor does not stop again.
  std::atomic<bool> stop_requested{false};

  LoopQueue<SegmentRequest> translation_queue;
  LoopQueue<TextItem> tts_text_queue;
  LoopQueue<PlaybackItem> tts_audio_queue;
  PlaybackOrder playback;
  asio::steady_timer tick_timer;
  // A snapshot came since the last tick (it may come before the scheduler first waits).
  bool snapshot_untouched = false;
  // The scheduler waits for a snapshot: no tick has seen the last one, and none left words to cut.
  bool scheduler_idle = false;
  // Timers of the awaits on outside work in progress, so a stop can end them at once.
  std::set<asio::steady_timer*> outside_waits;
  // Touched only on the loop: raised by spawn, lowered by each task's completion handler.
  int tasks_running = 0;
  // Expires only at the far future, so it wakes run solely through cancel().
  asio::steady_timer tasks_done;
  // Only the first failure is kept; later ones are dropped.
  std::optional<std::string> first_failure;

  // On the loop: wakes every task so it sees `running` cleared.
  void cancel_waits() {
    // Cancelling the timers and closing the queues wakes every suspended task; each then sees
    // running cleared and returns.
    tick_timer.cancel();
    translation_queue.close();
    tts_text_queue.close();
    tts_audio_queue.close();
    for (asio::steady_timer* wait : outside_waits) wait->cancel();
  }

  void request_stop() {
    stop_requested = true;
    running = false;
    // Dispatched because stop() may come from any thread while this state belongs to the loop;
    // capturing self keeps Core alive until it runs.
    asio::dispatch(loop, [self = shared_from_this()] { self->cancel_waits(); });
  }

  void fail(std::string text) {
    if (!first_failure) first_failure = std::move(text);
    request_stop();
  }

  // Awaits outside work (a model call, a synthesis) unless the engine stops first; then none at
  // once, and the work's result is dropped when it comes. `work` is copied and kept alive by the
  // work itself.
  template <typename T, typename Fn>
  asio::awaitable<std::optional<T>> unless_stopped(Fn& work) {
    struct Slot {
      explicit Slot(const asio::any_io_executor& loop)
          : wake(loop, asio::steady_timer::time_point::max()) {}
      asio::steady_timer wake;
      std::optional<T> value;
      std::exception_ptr error;
      bool done = false;
    };
    // The slot is shared by the spawned work and this awaiter; when a stop wins, the awaiter
    // leaves and the work still writes into the slot it holds.
    auto slot = std::make_shared<Slot>(loop);
    asio::co_spawn(
        loop,
        [slot, work]() mutable -> asio::awaitable<void> {
          try {
            slot->value.emplace(co_await work());
          } catch (...) {
            slot->error = std::current_exception();
          }
          slot->done = true;
          slot->wake.cancel();
        },
        asio::detached);
    // Registered so cancel_waits can wake this await when the engine stops.
    outside_waits.insert(&slot->wake);
    // The wake timer never fires by itself; it is cancelled either by the finished work or by a
    // stop, and the loop re-checks which.
    while (!slot->done && running) {
      error_code ignored;
      co_await slot->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    outside_waits.erase(&slot->wake);
    // Stopped before the work finished: nothing is returned and the result is dropped later.
    if (!slot->done) co_return std::nullopt;
    // A failure of the work surfaces in the awaiting task, where the spawn handler turns it into
    // fail().
    if (slot->error) std::rethrow_exception(slot->error);
    co_return std::move(slot->value);
  }

  asio::awaitable<void> snapshot_loop(std::shared_ptr<SnapshotSource> snapshots) {
    using Item = Result<std::optional<TranscriptSnapshot>>;
    auto next = [snapshots] { return snapshots->next_snapshot(); };
    while (running) {
      std::optional<Item> item = co_await unless_stopped<Item>(next);
      if (!item || !running) co_return;
      if (!*item) {
        fail(item->error());
        co_return;
      }
      // The stream ended: what is queued still comes out, nothing new is cut.
      if (!item->value()) co_return;
      cutter.on_snapshot(std::move(*item->value()));
      snapshot_untouched = true;
      // Wakes an idle scheduler at once instead of leaving it asleep until the next stop.
      if (scheduler_idle) tick_timer.cancel();
    }
  }

  // Ticks while words wait to be cut; with none, a tick would change nothing, so it sleeps until
  // the next snapshot instead of waking the loop every tick through a silence.
  asio::awaitable<void> scheduler_loop() {
    while (running) {
      // Idle means no unseen snapshot and no words left to cut; the timer then sleeps until a
      // snapshot or a stop cancels it.
      scheduler_idle = !snapshot_untouched && !cutter.has_pending();
      if (scheduler_idle) {
        tick_timer.expires_at(asio::steady_timer::time_point::max());
      } else {
        // tick_sec is in seconds, so 0.006 becomes a 6 ms wait.
        tick_timer.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(
            std::chrono::duration<double>(settings->tick_sec)));
      }
      error_code ignored;
      co_await tick_timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      if (!running) co_return;
      // Marks the latest snapshot as seen before ticking.
      snapshot_untouched = false;
      if (std::optional<SegmentRequest> segment = cutter.tick()) {
        translation_queue.push(std::move(*segment));
      }
    }
  }

  asio::awaitable<void> translation_worker() {
    while (running) {
      std::optional<SegmentRequest> segment = co_await translation_queue.pop();
      if (!segment || !running) co_return;
      // The source and context are copied into the call, since unless_stopped may keep it running
      // after this loop has returned.
      auto call = [translate = translator, source = segment->source_text,
                   context = segment->source_context] { return translate(source, context); };
      std::optional<Result<std::string>> translated =
          co_await unless_stopped<Result<std::string>>(call);
      if (!translated || !running) co_return;
      engine_perf_trace("segment_translated", std::nullopt,
                        {{"segment", segment->id}, {"ok", translated->ok()}, clock_field()});
      if (!*translated) {
        engine_console_line("TRANSLATION ERROR -> " + translated->error());
        // A failed translation still sends its id on with no audio, so playback does not wait for
        // it.
        tts_audio_queue.push({segment->id, {}, {}});
        continue;
      }
      std::string text = normalize_text(translated->value());
      if (text.empty()) {
        tts_audio_queue.push({segment->id, {}, {}});
        continue;
      }
      // Recorded before synthesis, so the cutter can skip this text if the microphone hears it
      // spoken back.
      cutter.on_translation(text);
      tts_text_queue.push({segment->id, std::move(text)});
    }
  }

  asio::awaitable<void> synthesis_loop() {
    while (running) {
      std::optional<TextItem> item = co_await tts_text_queue.pop();
      if (!item || !running) co_return;
      engine_perf_trace("segment_speech_start", std::nullopt,
                        {{"segment", item->id}, clock_field()});
      auto stream = [tts = tts, text = item->text] { return tts->synthesize_and_play(text); };
      std::optional<bool> played = co_await unless_stopped<bool>(stream);
      if (!played || !running) co_return;
      if (*played) {
        engine_console_line("\n[tts-stream-play] " + item->text);
        // Already played by streaming: the item carries no PCM, so playback only advances the
        // order past it.
        tts_audio_queue.push({item->id, item->text, {}});
        continue;
      }
      engine_console_line("\n[tts-synth] " + item->text);
      // Streaming failed, so the whole utterance is synthesized and queued for ordered playback.
      auto fetch = [tts = tts, text = item->text] { return tts->synthesize(text); };
      std::optional<Result<std::string>> audio =
          co_await unless_stopped<Result<std::string>>(fetch);
      if (!audio || !running) co_return;
      if (!*audio) {
        engine_console_line("TTS SYNTH ERROR -> " + audio->error());
        tts_audio_queue.push({item->id, {}, {}});
      } else {
        tts_audio_queue.push({item->id, item->text, std::move(audio->value())});
      }
    }
  }

  asio::awaitable<void> playback_loop() {
    while (running) {
      std::optional<PlaybackItem> item = co_await tts_audio_queue.pop();
      if (!item || !running) co_return;
      // Items may arrive out of order; take_next hands out only those whose turn has come, and
      // empty ones are skipped.
      playback.add(std::move(*item));
      while (std::optional<PlaybackItem> due = playback.take_next()) {
        if (due->pcm.empty()) continue;
        engine_console_line("\n[tts-play] " + due->text);
        auto play = [tts = tts, pcm = std::move(due->pcm)] { return tts->play_pcm_bytes(pcm); };
        std::optional<Status> played = co_await unless_stopped<Status>(play);
        if (!played || !running) co_return;
        if (!*played) engine_console_line("TTS PLAY ERROR -> " + played->error());
      }
    }
  }

  void spawn(asio::awaitable<void> task) {
    ++tasks_running;
    asio::co_spawn(loop, std::move(task),
                   [self = shared_from_this()](const std::exception_ptr& failure) {
                     if (failure) self->fail(failure_text(failure));
                     --self->tasks_running;
                     self->tasks_done.cancel();
                   });
  }
};

TwoCarDelayEngine::TwoCarDelayEngine(std::shared_ptr<Settings> settings, TranslateFn translator,
                                     std::shared_ptr<SpeechOutput> tts,
                                     SegmentCutter::LastSoundFn mic, asio::any_io_executor loop,
                                     const Clock& clock)
    : core_(std::make_shared<Core>(std::move(settings), std::move(translator), std::move(tts),
                                   std::move(mic), std::move(loop), clock)) {}

TwoCarDelayEngine::~TwoCarDelayEngine() {
  // Stops the tasks on destruction; they finish later on the loop through their own references to
  // Core.
  if (!core_->stop_requested) core_->request_stop();
}

bool TwoCarDelayEngine::running() const {
  return core_->running;
}

void TwoCarDelayEngine::stop() {
  core_->request_stop();
}

asio::awaitable<Status> TwoCarDelayEngine::run(std::shared_ptr<SnapshotSource> snapshots) {
  std::shared_ptr<Core> core = core_;
  // Returns at once if already stopped or already running, so the engine cannot be restarted or
  // run twice.
  if (core->stop_requested || core->tasks_running > 0) co_return ok_status();
  core->running = true;
  // Started before the tasks, so the first pause is measured from this moment.
  core->cutter.start();
  core->spawn(core->snapshot_loop(std::move(snapshots)));
  core->spawn(core->scheduler_loop());
  core->spawn(core->translation_worker());
  core->spawn(core->synthesis_loop());
  core->spawn(core->playback_loop());
  // Each completion cancels tasks_done, so the wait repeats until every task has ended.
  while (core->tasks_running > 0) {
    error_code ignored;
    co_await core->tasks_done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  // Marks the engine stopped even when the tasks ended without a stop, so a later run returns at
  // once.
  core->request_stop();
  // Only the first failure recorded by any task is returned.
  if (core->first_failure) co_return Error{*core->first_failure};
  co_return ok_status();
}

}  // namespace talvane::engine
