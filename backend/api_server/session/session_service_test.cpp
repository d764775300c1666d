/*
 * Tests SessionService against a fake engine factory and a settings store in a temporary
 * directory. Each test builds the service through make_service, whose user-status, voice and
 * credential sources are lambdas reading the fixture's fields, so a test sets voice_id_,
 * status_source_ or credentials_error_ before it calls start. The tests check the status and body
 * of start and stop, and that refused starts create no engine and fetch no credentials. They check
 * that replacing and parallel starts leave one engine, and cover the status, log, app-state,
 * live-language and shutdown paths. TearDown releases every live fake engine before it stops the
 * session.
 */
#include "backend/api_server/session/session_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "backend/api_server/session/fake_session_engine.h"
#include "tests/support/wait_until.h"

namespace talvane::api {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::EngineScript;
using testing::FakeDeviceChoice;
using testing::FakeSessionEngine;
using talvane::testing::wait_until;

// Copies the list under the fake's registry mutex, so a test reads a snapshot while session
// threads may still add or remove engines.
std::vector<FakeSessionEngine*> live_engines() {
  std::lock_guard lock(FakeSessionEngine::registry_mutex());
  return FakeSessionEngine::engines();
}

class SessionServiceTest : public ::testing::Test {
 protected:
  // The directory name joins the process id and the test name, so parallel test processes and
  // different tests get separate settings directories. The directory is wiped before use to drop
  // what an earlier run left. The store's user lambda always answers "user-1".
  SessionServiceTest()
      : dir_(std::filesystem::temp_directory_path() /
             ("talvane-sessions-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        store_(dir_, [] { return std::optional<std::string>("user-1"); }) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  // Destroys the service first, so no session still points at store_ when its directory is
  // removed.
  ~SessionServiceTest() override {
    service_.reset();
    std::filesystem::remove_all(dir_);
  }

  void SetUp() override { make_service(); }

  // The default 2 s start wait gives a started session time to report ready; the not-ready test
  // passes 0.05 s instead. The 0.01 s restart pause keeps replacing starts quick.
  void make_service(Seconds start_wait = Seconds(2)) {
    auto env = std::make_shared<SessionEnvironment>();
    env->engine_factory = testing::fake_engine_factory(script_);
    env->engine_defaults = engine::Settings{};
    env->devices = &devices_;
    env->timings.shutdown_wait = Seconds(1);
    env->timings.thread_wait = Seconds(1);

    SessionServiceOptions options;
    options.settings = &store_;
    options.sources = signed_out_app_state_sources();
    // Counts reads. When fresh is false it returns the status cached on the request context;
    // otherwise it builds one from voice_id_ and status_source_ and caches it. The tests steer the
    // voice check through these two fields.
    options.sources.user_status = [this](ApiRequest& request, bool fresh) -> json {
      ++user_status_reads_;
      if (!fresh && request.context.user_status) return *request.context.user_status;
      json status = {{"isLoggedIn", true},
                     {"email", "ana@example.com"},
                     {"status_source", status_source_},
                     {"custom_voice", {{"voiceId", voice_id_}, {"status", "ready"}}}};
      request.context.user_status = status;
      return status;
    };
    options.sources.custom_voice_payload = [](ApiRequest&, const json& status) -> json {
      return status.value("custom_voice", json::object());
    };
    // Returns the id untrimmed, so the default " voice-abc " reaching the engine as "voice-abc"
    // shows the service trims it. An id of only spaces counts as missing.
    options.sources.extract_custom_voice_id = [](const json& voice) -> std::optional<std::string> {
      auto id = voice.value("voiceId", json());
      if (!id.is_string()) return std::nullopt;
      return id.get<std::string>();
    };
    // Counts fetches and records the token under mutex_, because parallel starts call this at
    // once. When credentials_error_ is set, the result is a failure with status 401 and that
    // message; otherwise it carries three keys.
    options.fetch_live_credentials = [this](const std::string& token) {
      ++credential_fetches_;
      std::lock_guard lock(mutex_);
      last_token_ = token;
      if (credentials_error_) return LiveCredentialsResult{false, 401, credentials_error_, {}};
      return LiveCredentialsResult{
          true, 200, std::nullopt,
          json{{"openaiApiKey", "sk"}, {"deepgramAccessToken", "dg"}, {"cartesiaApiKey", "ck"}}};
    };
    options.invalidate_live_credentials = [this] { ++credential_invalidations_; };
    options.environment = env;
    options.start_wait = [start_wait] { return start_wait; };
    options.restart_pause = Seconds(0.01);
    service_ = std::make_unique<SessionService>(std::move(options));
  }

  // Every request is a POST carrying "token-1", marked as sent; the credential test checks that
  // this token reached the fetch.
  ApiRequest request() {
    ApiRequest request;
    request.method = "POST";
    request.context.token = "token-1";
    request.context.had_token = true;
    return request;
  }

  // Returns the HTTP status with the parsed body; json::parse throws on a body that is not JSON,
  // and that fails the test.
  std::pair<int, json> start(const std::string& mode = "testing") {
    auto req = request();
    auto response = service_->start_session(req, mode);
    return {response.status, json::parse(response.body)};
  }

  // Runs before the destructor. Every fake engine still alive is released, then the session, if
  // any, is stopped and unregistered.
  void TearDown() override {
    for (auto* engine : live_engines()) engine->release();
    service_->stop_active_session_for_shutdown("test end");
  }

  std::filesystem::path dir_;
  SettingsStore store_;
  std::shared_ptr<EngineScript> script_ = std::make_shared<EngineScript>();
  FakeDeviceChoice devices_{true};
  std::unique_ptr<SessionService> service_;
  // Padded with spaces by default, so the successful start also checks trimming.
  std::string voice_id_ = " voice-abc ";
  std::string status_source_ = "account_state_for_user";
  // Empty means the fetch succeeds.
  std::optional<std::string> credentials_error_;
  // Atomic because starts run on async threads.
  std::atomic<int> user_status_reads_{0};
  std::atomic<int> credential_fetches_{0};
  std::atomic<int> credential_invalidations_{0};
  std::mutex mutex_;
  std::string last_token_;  // under mutex_: starts run in parallel
};

// A voice of only spaces is missing: the answer is 409 with the main-screen state, and the check
// happens before any engine is created or credential fetched.
TEST_F(SessionServiceTest, WithoutAPersonalVoiceTheStartAnswers409AndTouchesNoDevice) {
  voice_id_ = "  ";
  auto [status, body] = start();
  EXPECT_EQ(status, 409);
  EXPECT_EQ(body["ok"], false);
  EXPECT_EQ(body["error"],
            "Personal voice is required. Create your personal voice before starting translation.");
  EXPECT_EQ(body["state"]["screen"], "main");
  EXPECT_EQ(body["state"]["previewState"], "quick_expanded");
  EXPECT_EQ(script_->created.load(), 0);
  EXPECT_EQ(credential_fetches_.load(), 0);
  EXPECT_EQ(service_->registered_runner(), nullptr);
}

// A voice the account service could not be asked about is unknown, not missing: the user is told
// the service could not be reached, not sent to make a voice they may already have.
TEST_F(SessionServiceTest, WithoutTheAccountServiceTheStartSaysSoInsteadOfAskingForAVoice) {
  voice_id_ = "";
  struct Case {
    const char* name;
    bool token_unchecked;
    std::string status_source;
  };
  // The first case marks the request's token as unchecked; the second keeps the token checked but
  // reports the record unavailable through status_source. Either turns the empty voice into 502
  // with kAccountServiceUnreachable rather than 409.
  const Case cases[] = {{"token could not be checked", true, "account_state_for_user"},
                        {"record could not be read", false, "account_state_for_user_unavailable"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    status_source_ = c.status_source;
    auto req = request();
    req.context.account_service_unavailable = c.token_unchecked;
    auto response = service_->start_session(req, "testing");
    auto body = json::parse(response.body);
    EXPECT_EQ(response.status, 502);
    EXPECT_EQ(body["ok"], false);
    EXPECT_EQ(body["error"], kAccountServiceUnreachable);
    EXPECT_EQ(body["state"]["screen"], "main");
  }
  EXPECT_EQ(script_->created.load(), 0);
  EXPECT_EQ(credential_fetches_.load(), 0);
}

// Each message is paired with the status the test expects, while the fetch lambda always reports
// 401 in its status field. The voice check passes first, so userStatus is present in every
// refusal, and no engine is created across all three.
TEST_F(SessionServiceTest, CredentialFailuresAnswerWithTheirStatus) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"Sign in to start translation", 401},
      {"Translation is not available for this account", 403},
      {"Translation credentials are unavailable", 502}};
  for (const auto& [error, expected] : cases) {
    credentials_error_ = error;
    auto [status, body] = start();
    EXPECT_EQ(status, expected) << error;
    EXPECT_EQ(body["error"], error);
    EXPECT_EQ(body["state"]["userStatus"]["email"], "ana@example.com");
  }
  EXPECT_EQ(last_token_, "token-1");
  EXPECT_EQ(script_->created.load(), 0);
}

// "broadcasting" sets the engine's app_mode to "call" and the preview state to "broadcasting".
TEST_F(SessionServiceTest, StartAnswersWithTheStateAndTheTrimmedVoiceReachesTheEngine) {
  auto [status, body] = start("broadcasting");
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["mode"], "broadcasting");
  EXPECT_EQ(body["state"]["previewState"], "broadcasting");
  EXPECT_EQ(body["state"]["sessionStatus"]["running"], true);
  EXPECT_EQ(body["state"]["settings"]["voiceMode"], "personal");
  EXPECT_EQ(service_->get_preview_state(), "broadcasting");
  auto engines = live_engines();
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(engines[0]->settings()->cartesia_voice_id, "voice-abc");
  EXPECT_EQ(engines[0]->settings()->app_mode, "call");
}

// Both errors are reset each round so only one is set. A failure in engine creation or in its run
// answers 500 with only ok and error, no state, and leaves nothing registered, so the status is
// idle.
TEST_F(SessionServiceTest, EarlyFailureAnswers500AndUnregisters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Could not open the system microphone. Check macOS Sound input settings and try again.",
       "create"},
      {"Translation engine stopped unexpectedly.", "run"}};
  for (const auto& [error, where] : cases) {
    script_->create_error.reset();
    script_->run_error.reset();
    (where == "create" ? script_->create_error : script_->run_error) = error;
    auto [status, body] = start();
    EXPECT_EQ(status, 500);
    EXPECT_EQ(body, json({{"ok", false}, {"error", error}}));
    EXPECT_EQ(service_->registered_runner(), nullptr);
    EXPECT_EQ(service_->get_session_status_payload(), idle_session_status());
  }
}

// With a 0.05 s wait and an engine that is not ready on run, the start still answers 200 with
// running true and ready false: the wait bounds only the answer, not the session.
TEST_F(SessionServiceTest, NotReadyWithinTheStartWaitStillAnswers200) {
  make_service(Seconds(0.05));
  script_->ready_on_run = false;
  auto [status, body] = start();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["state"]["sessionStatus"]["ready"], false);
  EXPECT_EQ(body["state"]["sessionStatus"]["running"], true);
}

// The second start stops the first, whose thread has ended after one shutdown, before it registers
// its own; one engine remains.
TEST_F(SessionServiceTest, ASecondStartReplacesTheFirst) {
  ASSERT_EQ(start().first, 200);
  auto first = service_->registered_runner();
  ASSERT_EQ(start("broadcasting").first, 200);
  auto second = service_->registered_runner();
  EXPECT_NE(first, second);
  EXPECT_FALSE(first->is_running());
  EXPECT_TRUE(first->thread_ended());
  EXPECT_TRUE(second->is_running());
  EXPECT_EQ(script_->shutdowns.load(), 1);
  EXPECT_EQ(live_engines().size(), 1u);
}

// Ten parallel starts all answer 200 and create ten engines. Nine components stops, one for each
// replaced session, leave one session registered and running.
TEST_F(SessionServiceTest, ConcurrentStartsLeaveExactlyOneSessionRunning) {
  std::vector<std::future<int>> starts;
  for (int i = 0; i < 10; ++i) {
    starts.push_back(std::async(std::launch::async, [this] { return start().first; }));
  }
  for (auto& result : starts) EXPECT_EQ(result.get(), 200);
  ASSERT_NE(service_->registered_runner(), nullptr);
  EXPECT_TRUE(service_->registered_runner()->is_running());
  EXPECT_EQ(script_->created.load(), 10);
  EXPECT_EQ(script_->component_stops.load(), 9);
  EXPECT_EQ(live_engines().size(), 1u);  // every replaced session let go of its engine
}

// The request carries a stale cached user status, yet the answer's userStatus holds the fresh one.
// Credentials are invalidated once. A second stop with nothing running answers the idle state and
// does not invalidate again.
TEST_F(SessionServiceTest, StopAnswersWithAnIdleStateAndForgetsCachedCredentials) {
  ASSERT_EQ(start().first, 200);
  auto runner = service_->registered_runner();
  auto req = request();
  req.context.user_status = json{{"isLoggedIn", true}, {"email", "stale@example.com"}};
  auto response = service_->stop_session(req);
  auto body = json::parse(response.body);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["state"]["sessionStatus"], idle_session_status());
  EXPECT_EQ(body["state"]["previewState"], "quick_expanded");
  EXPECT_EQ(body["state"]["userStatus"]["email"], "ana@example.com");  // read anew
  EXPECT_EQ(credential_invalidations_.load(), 1);
  EXPECT_FALSE(runner->is_running());
  EXPECT_TRUE(runner->thread_ended());
  EXPECT_EQ(runner->status_payload()["error"], nullptr);  // a requested stop is no error

  auto again = service_->stop_session(req);  // nothing running
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(json::parse(again.body)["state"]["sessionStatus"], idle_session_status());
  EXPECT_EQ(credential_invalidations_.load(), 1);
}

// log_entries = 2 makes the fake report two entries, each shown as id, type, timestamp and text.
// After the engine fails by itself, the runner stays registered: the status keeps mode, error and
// an "audio" member. The preview state falls back to quick_expanded because nothing runs.
TEST_F(SessionServiceTest, ASessionThatEndedOnItsOwnStaysRegisteredWithItsError) {
  ASSERT_EQ(start().first, 200);
  script_->log_entries = 2;
  EXPECT_EQ(service_->get_translation_log_payload().size(), 2u);
  EXPECT_EQ(
      service_->get_translation_log_payload()[0],
      json({{"id", "spoken-0"}, {"type", "spoken"}, {"timestamp", "00:01"}, {"text", "hola 0"}}));
  live_engines().front()->fail("Deepgram connection closed");
  ASSERT_TRUE(
      wait_until([&] { return service_->get_session_status_payload()["running"] == false; }));
  auto status = service_->get_session_status_payload();
  EXPECT_EQ(status["error"], "Deepgram connection closed");
  EXPECT_EQ(status["mode"], "testing");
  EXPECT_TRUE(status.contains("audio"));
  EXPECT_EQ(service_->get_preview_state(), "quick_expanded");
}

// An idle service's app state has all ten members. The log is an empty array, the source options
// start with "Auto-detect", and the target is "English".
TEST_F(SessionServiceTest, AppStateHasEveryMember) {
  auto req = request();
  auto state = service_->get_app_state_payload(req);
  for (const char* member :
       {"screen", "previewState", "settings", "settingsOptions", "user", "userStatus",
        "customVoice", "audioDevices", "sessionStatus", "translationLog"}) {
    EXPECT_TRUE(state.contains(member)) << member;
  }
  EXPECT_EQ(state["sessionStatus"], idle_session_status());
  EXPECT_EQ(state["translationLog"], json::array());
  EXPECT_EQ(state["settingsOptions"]["sourceLanguages"][0]["value"], "Auto-detect");
  EXPECT_EQ(state["settings"]["toLanguage"], "English");
}

// Starts with English to Spanish, then stores German to French while the data names toLanguage and
// sets fromLanguage to null. Only the target reaches the engine ("fr", label "French"), and the
// source stays "en". The settings pointer taken before the stop lets the values be read after it.
TEST_F(SessionServiceTest, LiveLanguageChangeTakesOnlyTheNamedLanguages) {
  store_.apply_patch({{"fromLanguage", "English"}, {"toLanguage", "Spanish"}});
  ASSERT_EQ(start().first, 200);
  auto settings = live_engines().front()->settings();
  auto stored = store_.apply_patch({{"fromLanguage", "German"}, {"toLanguage", "French"}});
  service_->apply_live_translation_settings({{"toLanguage", "French"}, {"fromLanguage", nullptr}},
                                            stored);
  auto runner = service_->registered_runner();
  service_->stop_active_session_for_shutdown("test");
  EXPECT_FALSE(runner->is_running());
  EXPECT_EQ(settings->target_lang, "fr");
  EXPECT_EQ(settings->target_lang_label, "French");
  EXPECT_EQ(settings->source_lang, "en");
}

// The shutdown prints "Stopping active translation session before <reason>." to stdout,
// unregisters the runner and leaves its thread ended.
TEST_F(SessionServiceTest, ShutdownStopsAndUnregistersTheSession) {
  ASSERT_EQ(start().first, 200);
  auto runner = service_->registered_runner();
  ::testing::internal::CaptureStdout();
  service_->stop_active_session_for_shutdown("signal 15");
  auto output = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("Stopping active translation session before signal 15.\n"),
            std::string::npos);
  EXPECT_EQ(service_->registered_runner(), nullptr);
  EXPECT_TRUE(runner->thread_ended());
}

}  // namespace
}  // namespace talvane::api
