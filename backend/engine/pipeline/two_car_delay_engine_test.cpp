// The five tasks on a real event loop with scripted collaborators: the segment decisions run in
// simulated time (sentence ends are cut at once), the queues and the stop in real time.
#include "backend/engine/pipeline/two_car_delay_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <deque>
#include <map>

namespace talvane::engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr auto kBound = 5s;  // hang guard of every run

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Final words, 0.3 s apart from `start`.
TranscriptSnapshot final_words(double start, const std::string& text) {
  TranscriptSnapshot words;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    const double at = start + 0.3 * static_cast<double>(words.size());
    words.push_back({text.substr(from, to - from), at, at + 0.25, true});
    from = to + 1;
  }
  return words;
}

// Snapshots pushed by the test; an error or the end when told.
class ScriptedSource : public SnapshotSource {
 public:
  explicit ScriptedSource(asio::any_io_executor loop)
      : wake_(loop, asio::steady_timer::time_point::max()) {}
  asio::awaitable<Result<std::optional<TranscriptSnapshot>>> next_snapshot() override {
    using Item = Result<std::optional<TranscriptSnapshot>>;
    while (items_.empty()) {
      boost::system::error_code ignored;
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    Item item = std::move(items_.front());
    items_.pop_front();
    co_return item;
  }
  void push(Result<std::optional<TranscriptSnapshot>> item) {
    items_.push_back(std::move(item));
    wake_.cancel();
  }

 private:
  std::deque<Result<std::optional<TranscriptSnapshot>>> items_;
  asio::steady_timer wake_;
};

// A synthesiser whose streaming and whole synthesis succeed or fail by text, and which records
// what it streamed and played.
class ScriptedSpeech : public SpeechOutput {
 public:
  asio::awaitable<bool> synthesize_and_play(const std::string& text) override {
    if (!streaming_works) co_return false;
    if (text == held_text) {
      while (!release_held()) co_await sleep_for(1ms);
    }
    streamed.push_back(text);
    co_return true;
  }
  asio::awaitable<Result<std::string>> synthesize(const std::string& text) override {
    if (text == failing_text) co_return Error{"synthesis refused"};
    co_return "pcm:" + text;
  }
  asio::awaitable<Status> play_pcm_bytes(const std::string& pcm) override {
    co_await sleep_for(5ms);
    played.push_back(pcm);
    co_return ok_status();
  }

  bool streaming_works = true;
  std::string failing_text;
  // Streaming this text lasts until release_held() holds.
  std::string held_text;
  std::function<bool()> release_held;
  std::vector<std::string> streamed;
  std::vector<std::string> played;
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    apply_latency_profile(*settings_, "lab");
    translate_ = [this](const std::string& source,
                        const std::string&) -> asio::awaitable<Result<std::string>> {
      translated_.push_back(source);
      if (source == hanging_source_) {
        asio::steady_timer never(io_, asio::steady_timer::time_point::max());
        boost::system::error_code ignored;
        co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        co_return Error{"hang ended"};
      }
      // Later segments' translations may come before earlier ones' speech.
      co_await sleep_for(source == slow_source_ ? 30ms : 1ms);
      if (source == failing_source_) co_return Error{"model unavailable"};
      ready_.push_back(source);
      co_return "EN " + source;
    };
  }

  std::unique_ptr<TwoCarDelayEngine> make_engine() {
    return std::make_unique<TwoCarDelayEngine>(settings_, translate_, speech_, nullptr,
                                               io_.get_executor(), clock_);
  }

  // Runs the engine over the sentences (one snapshot each, growing) and stops it once `done`
  // holds; the run's result, or none when it did not end within the bound.
  std::optional<Status> run(TwoCarDelayEngine& engine, const std::vector<std::string>& sentences,
                            std::function<bool()> done, bool end_stream = false) {
    std::optional<Status> result;
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { result.emplace(co_await engine.run(source_)); },
        asio::detached);
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          TranscriptSnapshot words;
          double at = 0;
          for (const std::string& sentence : sentences) {
            auto more = final_words(at, sentence);
            at = more.back().end + 1;
            words.insert(words.end(), more.begin(), more.end());
            source_->push(std::optional(words));
            co_await sleep_for(20ms);
          }
          if (end_stream) source_->push(std::optional<TranscriptSnapshot>());
          while (!done()) co_await sleep_for(2ms);
          engine.stop();
        },
        asio::detached);
    // Until the run ends; outside work it abandoned may still be waiting on the loop.
    const auto give_up_at = std::chrono::steady_clock::now() + kBound;
    while (!result && std::chrono::steady_clock::now() < give_up_at) io_.run_one_for(10ms);
    return result;
  }

  asio::io_context io_;
  std::shared_ptr<Settings> settings_ = std::make_shared<Settings>();
  FakeClock clock_;
  std::shared_ptr<ScriptedSource> source_ = std::make_shared<ScriptedSource>(io_.get_executor());
  std::shared_ptr<ScriptedSpeech> speech_ = std::make_shared<ScriptedSpeech>();
  TranslateFn translate_;
  std::vector<std::string> translated_;  // each source, as its translation starts
  std::vector<std::string> ready_;       // each source whose translation came back
  std::string failing_source_, slow_source_, hanging_source_;
};

const std::vector<std::string> kThree = {"One fish.", "Two fish.", "Red fish."};

TEST_F(EngineTest, StreamedSpeechComesOutInOrderAndThePlaybackLoopPlaysNothing) {
  auto engine = make_engine();
  // The first translation is still being spoken until the second is ready: the next segment is
  // translated while one is spoken (an engine that waited for the speech would never end here),
  // and the speech still keeps the spoken order.
  speech_->held_text = "EN One fish.";
  speech_->release_held = [&] {
    return std::find(ready_.begin(), ready_.end(), "Two fish.") != ready_.end();
  };
  auto result = run(*engine, kThree, [&] { return speech_->streamed.size() == 3; });
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result) << result->error();
  EXPECT_THAT(translated_, ElementsAre("One fish.", "Two fish.", "Red fish."));
  EXPECT_THAT(speech_->streamed, ElementsAre("EN One fish.", "EN Two fish.", "EN Red fish."));
  EXPECT_THAT(speech_->played, IsEmpty());
  EXPECT_FALSE(engine->running());
}

TEST_F(EngineTest, AFailedSegmentIsSkippedWithoutStallingTheNext) {
  struct Case {
    const char* name;
    std::string failing_source;  // the model fails
    std::string failing_text;    // whole synthesis fails
  };
  const Case cases[] = {
      {"synthesis", "", "EN Two fish."},
      {"translation", "Two fish.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    speech_ = std::make_shared<ScriptedSpeech>();
    speech_->streaming_works = false;
    speech_->failing_text = c.failing_text;
    failing_source_ = c.failing_source;
    source_ = std::make_shared<ScriptedSource>(io_.get_executor());
    auto engine = make_engine();
    ::testing::internal::CaptureStdout();
    auto result = run(*engine, kThree, [&] { return speech_->played.size() == 2; });
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result);
    EXPECT_THAT(speech_->played, ElementsAre("pcm:EN One fish.", "pcm:EN Red fish."));
    EXPECT_THAT(out, ::testing::HasSubstr("\n\n[tts-play] EN Red fish.\n"));
    EXPECT_THAT(
        out, ::testing::HasSubstr(c.failing_text.empty() ? "TRANSLATION ERROR -> model unavailable"
                                                         : "TTS SYNTH ERROR -> synthesis refused"));
    // The trace names each segment's moments by its id; a failed translation is never spoken.
    const bool model_failed = !c.failing_source.empty();
    EXPECT_THAT(
        out, ::testing::HasSubstr(std::string("PERF streaming.segment_translated segment=1 ok=") +
                                  (model_failed ? "False" : "True") + " clock_us="));
    EXPECT_EQ(out.find("PERF streaming.segment_speech_start segment=1 ") == std::string::npos,
              model_failed);
    EXPECT_THAT(out,
                ::testing::HasSubstr("PERF streaming.segment_speech_start segment=2 clock_us="));
  }
}

TEST_F(EngineTest, QueuedSegmentsStillComeOutAfterTheStreamEnds) {
  auto engine = make_engine();
  slow_source_ = "One fish.";
  bool ended_before_stop = false;
  auto result = run(
      *engine, kThree,
      [&] {
        if (speech_->streamed.size() < 3) return false;
        ended_before_stop = engine->running();
        return true;
      },
      /*end_stream=*/true);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_TRUE(ended_before_stop);  // the end of the stream alone does not end the run
  EXPECT_EQ(speech_->streamed.size(), 3u);
}

TEST_F(EngineTest, ATranscriberFailureEndsTheRunWithItsText) {
  auto engine = make_engine();
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        co_await sleep_for(30ms);
        source_->push(Error{"Deepgram closed the connection: code 1011"});
      },
      asio::detached);
  auto result = run(*engine, {"One fish."}, [] { return false; });
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "Deepgram closed the connection: code 1011");
  EXPECT_FALSE(engine->running());
}

TEST_F(EngineTest, StopDuringAHangingTranslationReturnsAtOnce) {
  auto engine = make_engine();
  hanging_source_ = "Two fish.";
  auto result = run(*engine, kThree, [&] { return translated_.size() == 2; });
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_THAT(speech_->streamed, ElementsAre("EN One fish."));
  // Not restartable.
  std::optional<Status> again;
  asio::co_spawn(
      io_, [&]() -> asio::awaitable<void> { again.emplace(co_await engine->run(source_)); },
      asio::detached);
  io_.run_for(100ms);
  EXPECT_TRUE(again && *again);
}

}  // namespace
}  // namespace talvane::engine
