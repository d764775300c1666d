/*
 * Tests the session runner against a scripted fake engine, a fake device choice and a fake clock,
 * plus the idle rule on its own. Each test builds its runner through the fixture, which shares one
 * EngineScript between the test and the fake engine factory, so a test can change the script to
 * steer the engine (errors, ignored stops, audio counters) and read back what the runner did to it
 * (shutdowns, component stops). The watchdog is driven by hand: a test advances the fake clock and
 * calls watchdog_check(), and TearDown releases any held engine and stops the runner so no session
 * thread outlives its test.
 */
#include "backend/api_server/session/session_runner.h"

#include <gtest/gtest.h>

#include "backend/api_server/session/fake_session_engine.h"
#include "backend/api_server/session/idle_check.h"
#include "tests/support/wait_until.h"

namespace talvane::api {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::EngineScript;
using testing::FakeDeviceChoice;
using testing::FakeSessionEngine;
using talvane::testing::wait_until;

// Returns the single live fake engine, or null when none or more than one is registered, so a test
// that leaves a second engine around fails on the null instead of reading the wrong one.
FakeSessionEngine* only_engine() {
  std::lock_guard lock(FakeSessionEngine::registry_mutex());
  auto& engines = FakeSessionEngine::engines();
  return engines.size() == 1 ? engines.front() : nullptr;
}

constexpr const char* kNoMicrophone =
    "Could not open the system microphone. Check macOS Sound input settings and try again.";

// Holds all three keys a session needs; the failure cases below remove or blank the OpenAI key to
// reach the credentials error.
json good_credentials() {
  return {{"openaiApiKey", "sk-test"}, {"deepgramAccessToken", "dg"}, {"cartesiaApiKey", "ck"}};
}

class SessionRunnerTest : public ::testing::Test {
 protected:
  // Reads script_ when it builds the factory, so a test that swaps script_ must do it before
  // calling this.
  std::shared_ptr<SessionEnvironment> environment() {
    auto env = std::make_shared<SessionEnvironment>();
    env->engine_factory = testing::fake_engine_factory(script_);
    env->engine_defaults = engine::Settings{};
    env->devices = &devices_;
    env->clock = &clock_;
    // The watchdog turns only when a test calls watchdog_check(), in simulated time.
    env->timings.check_interval = Seconds(3600);
    // A stop waits at most these bounds, so the tests whose engine ignores its stop end in well
    // under a second.
    env->timings.shutdown_wait = Seconds(0.3);
    env->timings.thread_wait = Seconds(0.3);
    return env;
  }

  // Keeps the newest runner in runner_ so TearDown stops it; a null env takes the fixture's
  // default environment.
  std::shared_ptr<TranslationSessionRunner> make_runner(
      std::shared_ptr<SessionEnvironment> env = nullptr, std::string mode = "testing",
      std::string voice_id = "voice-123", json credentials = good_credentials()) {
    TranslationSettings settings;
    settings.fromLanguage = "English";
    settings.toLanguage = "Spanish";
    runner_ = std::make_shared<TranslationSessionRunner>(
        std::move(mode), settings, "token", std::move(voice_id), std::move(credentials),
        env ? std::move(env) : environment());
    return runner_;
  }

  // Starts a runner and waits until its session ended on its own; the status it shows.
  json run_until_ended(std::shared_ptr<TranslationSessionRunner> runner) {
    runner->start();
    EXPECT_TRUE(wait_until([&] { return runner->thread_ended(); }));
    return runner->status_payload();
  }

  // Releasing first lets a fake engine that holds its run end it, so the stop below does not wait
  // out its bounds; the wait accepts either an ended thread or a runner that has stopped running.
  void TearDown() override {
    if (!runner_) return;
    if (auto engine = only_engine()) engine->release();
    runner_->stop();
    EXPECT_TRUE(wait_until([&] { return runner_->thread_ended() || !runner_->is_running(); }));
  }

  std::shared_ptr<EngineScript> script_ = std::make_shared<EngineScript>();
  FakeDeviceChoice devices_{/*has_virtual_output=*/true};
  FakeClock clock_;
  std::shared_ptr<TranslationSessionRunner> runner_;
};

// The audio block comes from the fake engine's counters; in "testing" mode there is no output
// device, so outputDeviceId is null.
TEST_F(SessionRunnerTest, BecomesReadyReportsItsDevicesAndStopsThroughTheLoop) {
  auto runner = make_runner();
  runner->start();
  ASSERT_TRUE(wait_until([&] { return runner->is_ready(); }));
  auto status = runner->status_payload();
  EXPECT_EQ(status, json({{"running", true},
                          {"ready", true},
                          {"mode", "testing"},
                          {"error", nullptr},
                          {"warning", nullptr},
                          {"audio",
                           {{"inputDeviceId", 2},
                            {"outputDeviceId", nullptr},
                            {"sampleRate", 44100},
                            {"chunks", 40},
                            {"nonSilentChunks", 0},
                            {"lastPeak", 120},
                            {"maxPeak", 9000}}}}));

  auto engine = only_engine();
  ASSERT_NE(engine, nullptr);
  auto settings = engine->settings();
  EXPECT_EQ(settings->app_mode, "test");
  EXPECT_EQ(settings->source_lang, "en");
  EXPECT_EQ(settings->target_lang, "es");
  EXPECT_EQ(settings->cartesia_voice_id, "voice-123");
  EXPECT_EQ(settings->api_key, "sk-test");
  EXPECT_EQ(settings->translation_model, "gpt-4.1-nano");  // the "lab" profile

  runner->stop();
  // stop() returns only after its bounded waits, so the thread has already ended here without any
  // polling.
  EXPECT_TRUE(runner->thread_ended());
  EXPECT_EQ(script_->shutdowns.load(), 1);
  EXPECT_EQ(script_->component_stops.load(), 1);
  EXPECT_FALSE(runner->is_running());
  EXPECT_FALSE(runner->has_engine());  // the engine and its devices are gone
  EXPECT_EQ(runner->status_payload()["error"], nullptr);
  runner->stop();  // a second stop does nothing
  EXPECT_EQ(script_->shutdowns.load(), 1);
}

// The engine failure's text is printed with a "SESSION ERROR: " prefix and becomes the session
// error, and the components are still stopped once.
TEST_F(SessionRunnerTest, EngineFailureWhileRunningBecomesTheSessionError) {
  auto runner = make_runner();
  runner->start();
  ASSERT_TRUE(wait_until([&] { return runner->is_ready(); }));
  ::testing::internal::CaptureStdout();
  only_engine()->fail("Deepgram connection closed: 401");
  ASSERT_TRUE(wait_until([&] { return runner->thread_ended(); }));
  auto output = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("SESSION ERROR: Deepgram connection closed: 401\n"), std::string::npos);
  auto status = runner->status_payload();
  EXPECT_FALSE(status["running"].get<bool>());
  EXPECT_EQ(status["error"], "Deepgram connection closed: 401");
  EXPECT_EQ(script_->component_stops.load(), 1);
}

// Each case ends the session before it becomes ready; the error is the sentence the runner reports
// for that case.
TEST_F(SessionRunnerTest, ConstructionFailuresEndTheSessionWithTheirSentence) {
  struct Case {
    const char* name;
    std::function<void(SessionEnvironment&, EngineScript&)> setup;
    std::string mode;
    std::string voice_id;
    json credentials;
    std::string error;
  };
  FakeDeviceChoice no_virtual_output(false);
  const std::vector<Case> cases = {
      {"no engine", [](SessionEnvironment& env, EngineScript&) { env.engine_factory = nullptr; },
       "testing", "v", good_credentials(), kEngineUnavailable},
      {"no virtual output",
       [&](SessionEnvironment& env, EngineScript&) { env.devices = &no_virtual_output; },
       "broadcasting", "v", good_credentials(), "Virtual microphone output device was not found."},
      {"no microphone",
       [](SessionEnvironment&, EngineScript& script) { script.create_error = kNoMicrophone; },
       "testing", "v", good_credentials(), kNoMicrophone},
      {"credentials not an object", nullptr, "testing", "v", json("sk"),
       "Translation credentials are unavailable"},
      {"no OpenAI key", nullptr, "testing", "v", json{{"deepgramAccessToken", "dg"}},
       "Translation credentials are unavailable"},
      {"empty OpenAI key", nullptr, "testing", "v", json{{"openaiApiKey", ""}},
       "Translation credentials are unavailable"},
      {"no voice", nullptr, "testing", "", good_credentials(),
       "Personal voice is required. Create your personal voice before starting translation."},
      {"engine run fails",
       [](SessionEnvironment&, EngineScript& script) {
         script.run_error = "DEEPGRAM_API_KEY or DEEPGRAM_ACCESS_TOKEN is missing";
       },
       "testing", "v", good_credentials(), "DEEPGRAM_API_KEY or DEEPGRAM_ACCESS_TOKEN is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh script per case keeps one case's error settings out of the next; it must come before
    // environment(), which captures it.
    script_ = std::make_shared<EngineScript>();
    auto env = environment();
    if (c.setup) c.setup(*env, *script_);
    ::testing::internal::CaptureStdout();
    auto status = run_until_ended(make_runner(env, c.mode, c.voice_id, c.credentials));
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(status["running"].get<bool>());
    EXPECT_FALSE(status["ready"].get<bool>());
    EXPECT_EQ(status["error"], c.error);
  }
}

// "broadcasting" maps to the engine's "call" mode and plays into the fake virtual output, which
// the fake device choice reports as device 4.
TEST_F(SessionRunnerTest, BroadcastPlaysIntoTheVirtualCable) {
  auto runner = make_runner(nullptr, "broadcasting");
  runner->start();
  ASSERT_TRUE(wait_until([&] { return runner->is_ready(); }));
  EXPECT_EQ(only_engine()->settings()->app_mode, "call");
  EXPECT_EQ(runner->status_payload()["audio"]["outputDeviceId"], 4);
}

TEST_F(SessionRunnerTest, StopFallsBackToStoppingComponentsWhenTheLoopDoesNotAnswer) {
  script_->ignore_stop = true;  // neither the shutdown nor the component stop ends the run
  auto runner = make_runner();
  runner->start();
  ASSERT_TRUE(wait_until([&] { return runner->is_ready(); }));

  ::testing::internal::CaptureStdout();
  runner->stop();
  ::testing::internal::GetCapturedStdout();
  // Even when the thread has not ended, stop() clears the running flag once its waits run out.
  EXPECT_FALSE(runner->is_running());
  EXPECT_FALSE(runner->thread_ended());
  EXPECT_GE(script_->component_stop_calls.load(), 2);  // by the shutdown and again directly
  EXPECT_EQ(script_->component_stops.load(), 1);
  EXPECT_TRUE(runner->has_engine());  // kept, so a later stop can try again

  only_engine()->release();
  ASSERT_TRUE(wait_until([&] { return runner->thread_ended(); }));
  runner->stop();
  EXPECT_FALSE(runner->has_engine());
}

// A throwing shutdown and a throwing component stop are both printed and do not end the stop
// early.
TEST_F(SessionRunnerTest, FailingShutdownAndComponentStopArePrintedAndWorkedAround) {
  script_->shutdown_throws = true;
  script_->stop_components_throws = true;
  auto runner = make_runner();
  runner->start();
  ASSERT_TRUE(wait_until([&] { return runner->is_ready(); }));

  ::testing::internal::CaptureStdout();
  runner->stop();
  auto output = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("SESSION STOP ERROR: the loop refused the shutdown\n"), std::string::npos);
  EXPECT_NE(output.find("SESSION TRANSLATOR STOP ERROR: stop failed\n"), std::string::npos);
  EXPECT_NE(output.find("SESSION COMPONENT STOP ERROR (tts): synthesiser already gone\n"),
            std::string::npos);
  // single_stops is written from the runner's threads, so it is read under the script's mutex.
  std::lock_guard lock(script_->mutex);
  ASSERT_GE(script_->single_stops.size(), 4u);
  // The fallback stops the components one by one in this order and goes on to "mic" after "tts"
  // throws.
  EXPECT_EQ(
      std::vector<std::string>(script_->single_stops.begin(), script_->single_stops.begin() + 4),
      (std::vector<std::string>{"engine", "deepgram", "tts", "mic"}));
}

// With a 60 s warning and a 60 s grace the session stops 120 s after the last activity. At 65 s
// idle, 120 minus 65 gives the 55 s shown.
TEST_F(SessionRunnerTest, WatchdogWarnsThenStopsAnIdleSession) {
  auto runner = make_runner();
  runner->start();
  ASSERT_TRUE(wait_until([&] { return runner->is_ready(); }));

  clock_.advance(59s);
  EXPECT_TRUE(runner->watchdog_check());
  EXPECT_EQ(runner->status_payload()["warning"], nullptr);
  clock_.advance(6s);  // 65 s idle
  EXPECT_TRUE(runner->watchdog_check());
  EXPECT_EQ(runner->status_payload()["warning"],
            "No speech detected. Session will stop in 55 seconds.");

  // The check sees the chunk count change from its last turn and restarts the idle time at this
  // turn.
  script_->non_silent_chunks = 3;  // speech: the idle time starts again
  clock_.advance(10s);
  EXPECT_TRUE(runner->watchdog_check());
  EXPECT_EQ(runner->status_payload()["warning"], nullptr);
  script_->log_entries = 1;  // a translation counts as activity too
  // The new log entry restarts the idle time here; without it, this turn and the 119 s below would
  // total 219 s of idleness and the session would have stopped already.
  clock_.advance(100s);
  EXPECT_TRUE(runner->watchdog_check());

  clock_.advance(119s);
  EXPECT_TRUE(runner->watchdog_check());
  EXPECT_EQ(runner->status_payload()["warning"],
            "No speech detected. Session will stop in 1 seconds.");
  clock_.advance(1s);
  // 120 s idle: the check stops the session and returns false so the watchdog ends.
  EXPECT_FALSE(runner->watchdog_check());
  auto status = runner->status_payload();
  EXPECT_FALSE(status["running"].get<bool>());
  EXPECT_EQ(status["error"], kIdleStop);
  EXPECT_TRUE(runner->thread_ended());
}

// One non-silent chunk a minute keeps the idle rule quiet. After 119 turns the session has run
// 7140 s; the next 60 s reaches the default max_session of 7200 s.
TEST_F(SessionRunnerTest, WatchdogEndsASessionAtTheMaximumTime) {
  auto runner = make_runner();
  runner->start();
  ASSERT_TRUE(wait_until([&] { return runner->is_ready(); }));
  for (int minute = 1; minute < 120; ++minute) {
    script_->non_silent_chunks += 1;
    clock_.advance(60s);
    ASSERT_TRUE(runner->watchdog_check()) << minute;
  }
  clock_.advance(60s);
  EXPECT_FALSE(runner->watchdog_check());
  EXPECT_EQ(runner->status_payload()["error"], kMaxSessionTimeStop);
}

TEST_F(SessionRunnerTest, WatchdogThreadTurnsOnItsOwn) {
  auto env = environment();
  env->clock = &system_clock();
  env->timings.check_interval = Seconds(0.01);
  env->timings.idle_warning = Seconds(0.02);
  env->timings.idle_stop_grace = Seconds(0.05);
  auto runner = make_runner(env);
  runner->start();
  ASSERT_TRUE(wait_until([&] { return runner->thread_ended(); }));
  EXPECT_EQ(runner->status_payload()["error"], kIdleStop);
}

TEST_F(SessionRunnerTest, LiveLanguageChangeReachesTheEngineOnItsLoop) {
  auto runner = make_runner();
  runner->start();
  ASSERT_TRUE(wait_until([&] { return runner->is_ready(); }));
  auto settings = only_engine()->settings();
  // A null source leaves the engine's source language as it was, so it is still "en" below.
  runner->apply_live_languages(std::nullopt, LiveLanguage{"de", "German"});
  // The change is made on the loop; once the session has ended it is safe to read here.
  runner->stop();
  EXPECT_EQ(settings->target_lang, "de");
  EXPECT_EQ(settings->target_lang_label, "German");
  EXPECT_EQ(settings->source_lang, "en");
}

// The remaining time counts down from 120 s; the expected values show it rounded down but never
// below 1 (49.5 s gives 49, 0.5 s gives 1). At exactly 120 s the verdict is a stop with no
// warning.
TEST(IdleCheck, CountsDownFromTheWarningToTheStop) {
  const auto start = Clock::WallTime(std::chrono::seconds(1000));
  struct Case {
    double idle_seconds;
    bool stop;
    std::optional<std::string> warning;
  };
  const std::vector<Case> cases = {
      {0, false, std::nullopt},
      {59.9, false, std::nullopt},
      {60, false, "No speech detected. Session will stop in 60 seconds."},
      {70.5, false, "No speech detected. Session will stop in 49 seconds."},
      {119.5, false, "No speech detected. Session will stop in 1 seconds."},
      {120, true, std::nullopt},
      {400, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // The same counts as the call below mean no activity, so only the elapsed time decides.
    IdleState state{5, 2, start};
    auto now =
        start + std::chrono::duration_cast<Clock::WallTime::duration>(Seconds(c.idle_seconds));
    auto verdict = check_idle(state, 5, 2, now, Seconds(60), Seconds(60));
    EXPECT_EQ(verdict.stop, c.stop) << c.idle_seconds;
    EXPECT_EQ(verdict.warning, c.warning) << c.idle_seconds;
  }
  IdleState state{5, 2, start};
  auto later = start + std::chrono::seconds(500);
  // One more non-silent chunk counts as activity even after 500 s, so there is no stop, and the
  // state records the new time and count for the next turn.
  EXPECT_FALSE(check_idle(state, 6, 2, later, Seconds(60), Seconds(60)).stop);
  EXPECT_EQ(state.last_activity_at, later);
  EXPECT_EQ(state.non_silent_chunks, 6u);
}

}  // namespace
}  // namespace talvane::api
