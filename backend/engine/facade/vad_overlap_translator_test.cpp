// The engine facade against the local cloud program and microphone and speakers on ALSA test
// devices: construction failures, readiness, shutdown, a refused transcriber and the once-only
// stop.
#include "backend/engine/facade/vad_overlap_translator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "backend/engine/audio/mic_stream.h"
#include "backend/engine/speech/speech_synthesis.h"
#include "tests/support/alsa_test_config.h"
#include "tests/support/engine_session_settings.h"
#include "tests/support/localcloud_process.h"

namespace talvane::engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using talvane::testing::AlsaTestConfig;
using talvane::testing::AlsaTestDevice;
using talvane::testing::LocalCloudProcess;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Upper limit on how long a test drives the loop while waiting for run() to finish, so a hang
// fails the test instead of blocking it.
constexpr auto kBound = 15s;
const char kMic[] = "Test Mic";
const char kSpeakers[] = "Test Speakers";

// The capture and playback devices whose names the session settings point at, so both the
// microphone and the speakers can open.
std::vector<AlsaTestDevice> both_devices() {
  return {AlsaTestDevice{kMic, AlsaTestDevice::Direction::capture, {16000}, 1, {}},
          AlsaTestDevice{kSpeakers, AlsaTestDevice::Direction::playback, {48000}, 2, {}}};
}

class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.reset();
    // Points the perf log at a file in the device folder that this fixture owns; alsa_ is a
    // member, so it already exists when SetUp runs.
    setenv("TALVANE_PERF_LOG", (alsa_->folder() / "trace.log").c_str(), 1);
  }

  std::shared_ptr<Settings> settings() {
    return talvane::testing::engine_session_settings(cloud_, kMic, kSpeakers);
  }

  // Held by pointer so a test can drop the device set and build a different one partway through,
  // as the construction test does.
  std::unique_ptr<AlsaTestConfig> alsa_ = std::make_unique<AlsaTestConfig>(both_devices());
  LocalCloudProcess cloud_{TALVANE_LOCALCLOUD_BIN, {"--provider-key", "test-key"}};
  asio::io_context loop_;
};

// The first component that fails decides the error, and the components built before it are
// released again.
TEST_F(FacadeTest, ConstructionFailsWithTheFirstComponentsError) {
  auto no_voice = settings();
  // With the voice key cleared, the microphone opens and the synthesiser step after it fails.
  no_voice->cartesia_api_key.clear();
  auto made = VADOverlapTranslator::create(no_voice, loop_);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), kPersonalVoiceMissing);
  // The microphone it had opened is free again.
  auto again = VADOverlapTranslator::create(settings(), loop_);
  EXPECT_TRUE(again) << again.error();

  // Assigning an error destroys the facade held in `again`, freeing the microphone before the
  // device set is replaced.
  again = Error{"released"};

  // With only the speakers left, the microphone now fails first, so its error is reported even
  // though no_voice still lacks the voice key.
  alsa_.reset();
  alsa_ = std::make_unique<AlsaTestConfig>(std::vector<AlsaTestDevice>{
      {kSpeakers, AlsaTestDevice::Direction::playback, {48000}, 2, {}}});
  made = VADOverlapTranslator::create(no_voice, loop_);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), kMicrophoneOpenError);
}

TEST_F(FacadeTest, ShutdownDuringRunEndsItWithoutError) {
  auto s = settings();
  int ready_calls = 0;
  // on_ready throws on purpose: the run must log a warning, keep going and call it exactly once.
  s->on_ready = [&] {
    ++ready_calls;
    throw std::runtime_error("mark failed");
  };
  ::testing::internal::CaptureStdout();
  auto made = VADOverlapTranslator::create(s, loop_);
  // Ends the capture before the assertion can return, so stdout is not left captured.
  if (!made) ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(made) << made.error();
  auto& facade = **made;
  EXPECT_TRUE(facade.output_device() == std::optional<std::string>(kSpeakers));
  EXPECT_EQ(facade.settings(), s);

  std::optional<Status> result;
  asio::co_spawn(
      loop_, [&]() -> asio::awaitable<void> { result.emplace(co_await facade.run()); },
      asio::detached);
  // Waits 300 ms so the run is under way before shutdown is called.
  asio::co_spawn(
      loop_,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer wait(loop_, 300ms);
        co_await wait.async_wait(asio::use_awaitable);
        co_await facade.shutdown();
      },
      asio::detached);
  const auto started = std::chrono::steady_clock::now();
  while (!result && std::chrono::steady_clock::now() - started < kBound) loop_.run_one_for(50ms);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result) << result->error();
  EXPECT_EQ(facade.last_error(), std::nullopt);
  EXPECT_EQ(ready_calls, 1);
  EXPECT_TRUE(facade.mic().stopped());
  EXPECT_THAT(out, HasSubstr("Deepgram + OpenAI two-car streaming translator started.\n"
                             "Direction: en -> es\n"
                             "Voice: Personal / Cartesia voice-1\n"
                             "Delay: 0.8s | segment soft="));
  EXPECT_THAT(out, HasSubstr("Mode: continuous ASR buffer -> ordered translation queue -> "
                             "prebuffered TTS playback\nPress Stop in UI to stop.\n\n"));
  EXPECT_THAT(out, HasSubstr("STREAMING READY CALLBACK WARN -> mark failed\n"));
  // The construction steps in order, each with the time since the first.
  std::vector<std::string> events;
  for (const char* event :
       {"translator_init_start +",
        "translator_openai_client_start +", "translator_openai_client_done +",
        "translator_mic_init_start +", "translator_mic_init_done +", "translator_tts_init_done +",
        "translator_init_done +", "mic_start_call", "mic_started"}) {
    events.push_back(event);
  }
  // The first step's own time is read from the clock too; its value depends on the machine's load.
  EXPECT_THAT(out, ::testing::ContainsRegex(
                       "translator_init_start \\+[0-9]+ms has_openai_key=True has_deepgram_key=True "
                       "has_deepgram_token=False has_cartesia_key=True has_elevenlabs_key=False "
                       "has_voice_id=True"));
  // `at` moves to each match, so every event must appear after the previous one; a missing event
  // leaves `at` where it was, so the later ones are still checked.
  std::size_t at = 0;
  for (const std::string& event : events) {
    const std::size_t found = out.find("PERF streaming." + event, at);
    EXPECT_NE(found, std::string::npos) << event;
    if (found != std::string::npos) at = found;
  }
}

// A wrong transcriber key makes the run fail with that connection error, and the components are
// still stopped.
TEST_F(FacadeTest, ARefusedTranscriberEndsTheRunWithItsErrorAndStopsOnce) {
  auto s = settings();
  s->deepgram_api_key = "wrong-key";
  auto made = VADOverlapTranslator::create(s, loop_);
  ASSERT_TRUE(made) << made.error();
  auto& facade = **made;
  std::optional<Status> result;
  asio::co_spawn(
      loop_, [&]() -> asio::awaitable<void> { result.emplace(co_await facade.run()); },
      asio::detached);
  ::testing::internal::CaptureStdout();
  const auto started = std::chrono::steady_clock::now();
  while (!result && std::chrono::steady_clock::now() - started < kBound) loop_.run_one_for(50ms);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_THAT(result->error(), StartsWith("Deepgram connection failed"));
  EXPECT_EQ(facade.last_error(), result->error());
  EXPECT_THAT(out, HasSubstr("STREAMING TASK ERROR -> " + result->error()));
  EXPECT_THAT(out, HasSubstr("PERF streaming.mic_started"));  // the microphone had started
  EXPECT_TRUE(facade.mic().stopped());

  // Further stops, from other threads too, do nothing more.
  std::thread other([&] { facade.stop_components(); });
  // Called on this thread while `other` calls it too; both calls come after the run has already
  // stopped the components.
  facade.stop_components();
  other.join();
}

TEST_F(FacadeTest, ATranscriberThatEndsOnItsOwnIsAnUnexpectedStop) {
  // Makes the local cloud close the transcriber's socket with a normal close 0.1 s after it opens.
  cloud_.control(
      "POST", "/faults",
      {{"prefix", "/deepgram"}, {"kind", "ws_close"}, {"code", 1000}, {"after_seconds", 0.1}});
  auto made = VADOverlapTranslator::create(settings(), loop_);
  ASSERT_TRUE(made) << made.error();
  auto& facade = **made;
  // The stream ends, the scheduler keeps running; only a stop from outside ends the run.
  std::optional<Status> result;
  asio::co_spawn(
      loop_, [&]() -> asio::awaitable<void> { result.emplace(co_await facade.run()); },
      asio::detached);
  // 600 ms of loop time is well past the close, and an empty result shows the run has not ended on
  // its own.
  loop_.run_for(600ms);
  EXPECT_FALSE(result);
  // A stop from another thread, without shutdown(), ends the run with the unexpected-stop error
  // rather than success.
  std::thread([&] { facade.stop_components(); }).join();
  const auto started = std::chrono::steady_clock::now();
  while (!result && std::chrono::steady_clock::now() - started < kBound) loop_.run_one_for(50ms);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), kEngineStoppedUnexpectedly);
  EXPECT_EQ(facade.last_error(), kEngineStoppedUnexpectedly);
}

}  // namespace
}  // namespace talvane::engine
