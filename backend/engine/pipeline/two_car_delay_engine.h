#pragma once
// The pipeline scheduler: five coroutines on the session's event loop joined by queues. While one
// segment's translation is being spoken, the next is already being cut and translated (two cars
// on the road at once), and the translated speech still comes out in the order it was spoken.
//
//   snapshots -> [snapshot loop] -> latest snapshot -> [scheduler tick] -> translation queue
//   -> [translation worker] -> text queue -> [synthesis loop] -> audio queue -> [playback loop]
//
// Every segment id reaches the audio queue exactly once, whatever happens to the segment, so
// ordered playback never waits for a segment that will not come. Blocking work (model calls,
// synthesis, playback) runs on workers and is awaited; stop() ends every task at once and never
// waits for such work: its result is dropped when it comes.

#include <utility>  // Asio 1.74 uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/result.h"
#include "backend/engine/pipeline/segment_cutter.h"
#include "backend/engine/core/settings.h"
#include "backend/engine/core/transcript_state.h"

namespace talvane::engine {

// The transcriber's side: the next snapshot; none when the stream ended normally.
class SnapshotSource {
 public:
  virtual ~SnapshotSource() = default;
  virtual boost::asio::awaitable<Result<std::optional<TranscriptSnapshot>>> next_snapshot() = 0;
};

// The speech synthesiser's side. Each call runs its blocking work on a worker.
class SpeechOutput {
 public:
  virtual ~SpeechOutput() = default;
  // Streams the utterance to the output device; false when streaming failed.
  virtual boost::asio::awaitable<bool> synthesize_and_play(const std::string& text) = 0;
  // The whole utterance, 16-bit mono PCM at 24000 Hz.
  virtual boost::asio::awaitable<Result<std::string>> synthesize(const std::string& text) = 0;
  // Plays a whole 24000 Hz buffer; returns when it has played.
  virtual boost::asio::awaitable<Status> play_pcm_bytes(const std::string& pcm) = 0;
};

// (source text, source context) -> translation or the model call's error. The arguments stay
// alive until the returned coroutine ends.
using TranslateFn = std::function<boost::asio::awaitable<Result<std::string>>(
    const std::string& source_text, const std::string& source_context)>;

class TwoCarDelayEngine {
 public:
  TwoCarDelayEngine(std::shared_ptr<Settings> settings, TranslateFn translator,
                    std::shared_ptr<SpeechOutput> tts, SegmentCutter::LastSoundFn mic,
                    boost::asio::any_io_executor loop, const Clock& clock = system_clock());
  ~TwoCarDelayEngine();
  TwoCarDelayEngine(const TwoCarDelayEngine&) = delete;
  TwoCarDelayEngine& operator=(const TwoCarDelayEngine&) = delete;

  // On the loop: runs the five tasks until stop(), or until one of them fails, which stops the
  // others and comes back as the error. Not restartable: after stop() it returns at once.
  boost::asio::awaitable<Status> run(std::shared_ptr<SnapshotSource> snapshots);

  // Clears `running` and ends every task at once. Any thread, any number of times.
  void stop();

  bool running() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace talvane::engine
