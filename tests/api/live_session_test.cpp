// Whole translation sessions over HTTP: the real talvane-api with its engine, the local cloud for
// every provider, and a microphone and speakers on ALSA test devices.

#include <cmath>
#include <future>
#include <thread>

#include "tests/support/alsa_test_config.h"
#include "tests/api/session_fixture.h"
#include "tests/support/wait_until.h"

namespace talvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The microphone name is also given to the service as AUDIO_INPUT_DEVICE.
const char kMic[] = "Test Mic";
const char kSpeakers[] = "Test Speakers";

// A tone loud enough to count as speech, then silence.
std::vector<std::uint8_t> spoken_audio(std::chrono::milliseconds length) {
  // At 48 kHz there are 48 samples per millisecond, so 2500 ms gives 120000 mono samples of a 220
  // Hz sine at amplitude 6000.
  std::vector<std::int16_t> samples(48 * length.count());
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 220 * i / 48000.0));
  }
  return pcm_bytes(samples);
}

class LiveSessionTest : public SessionApiTest {
 protected:
  // Devices, a signed-in user with a personal voice, and the service pointed at them all.
  void start_with_devices(std::vector<AlsaTestDevice> devices,
                          std::map<std::string, std::string> extra_env = {}) {
    alsa_ = std::make_unique<AlsaTestConfig>(devices);
    auto env = cloud_env();
    env["ALSA_CONFIG_PATH"] = alsa_->config_file().string();
    env["AUDIO_INPUT_DEVICE"] = kMic;
    env["TALVANE_PERF_LOG"] = (temp_.path() / "trace.log").string();
    // Extra entries are applied last, so they override the device and log settings above.
    for (auto& [name, value] : extra_env) env[name] = value;
    start(env);
    std::tie(token_, user_id_) = sign_in("dee@example.com");
    voice_id_ = create_voice(token_);
    // An ASSERT in this helper returns only from the helper, so callers keep running with an empty
    // voice id.
    ASSERT_FALSE(voice_id_.empty());
  }
  // Mono capture plays the given bytes as microphone input; stereo playback receives the output.
  // Both run at 48000 Hz.
  static std::vector<AlsaTestDevice> listen_devices(std::vector<std::uint8_t> input = {}) {
    return {{kMic, AlsaTestDevice::Direction::capture, {48000}, 1, std::move(input)},
            {kSpeakers, AlsaTestDevice::Direction::playback, {48000}, 2, {}}};
  }

  json status() { return call("GET", "/api/session/status", token_).second; }
  // Transcription streams the local cloud has open now.
  int open_transcriptions() {
    int open = 0;
    for (const auto& connection : cloud_.control("GET", "/transcription/connections")) {
      // A stream counts as open only when "ended" is present and empty; a missing field falls back
      // to "closed" and is not counted.
      if (connection.value("ended", "closed").empty()) ++open;  // how it ended, once it has
    }
    return open;
  }

  std::unique_ptr<AlsaTestConfig> alsa_;
  std::string token_;
  std::string user_id_;
  std::string voice_id_;
};

TEST_F(LiveSessionTest, ListenSessionTranslatesSpeechAndStopsOnRequest) {
  // The script is set before the service starts, so the session's first transcription stream uses
  // it.
  cloud_.control("POST", "/transcription/script",
                 {{"utterances",
                   {{{"text", "hola amigos buenos dias"}, {"start", 0.3}},
                    {{"text", "muchas gracias"}, {"start", 6.0}}}}});
  start_with_devices(listen_devices(spoken_audio(2500ms)), {{"AUDIO_OUTPUT_DEVICE", kSpeakers}});

  auto [status_code, started] = call("POST", "/api/session/test/start", token_);
  ASSERT_EQ(status_code, 200) << started.dump();
  EXPECT_EQ(started["ok"], true);
  EXPECT_EQ(started["mode"], "testing");
  EXPECT_EQ(started["state"]["previewState"], "testing");

  json log;
  // The first utterance must yield a spoken entry followed by its translation.
  ASSERT_TRUE(wait_until([&] {
    log = call("GET", "/api/session/live-state", token_).second["translationLog"];
    return log.size() >= 2;
  })) << status().dump();
  EXPECT_EQ(log[0]["type"], "spoken");
  EXPECT_EQ(log[0]["text"], "hola amigos buenos dias");
  EXPECT_EQ(log[1]["type"], "translated");
  // The local cloud marks each translation with its target language, which makes the later switch
  // to German visible in the text.
  EXPECT_EQ(log[1]["text"], "[English] hola amigos buenos dias");
  auto running = status();
  EXPECT_EQ(running["running"], true);
  EXPECT_EQ(running["ready"], true);
  EXPECT_EQ(running["mode"], "testing");
  EXPECT_EQ(running["error"], nullptr);
  // The hosted service's access token opened the transcription stream under its own scheme.
  EXPECT_EQ(cloud_.control("GET", "/transcription/connections")[0]["auth_scheme"], "bearer");
  EXPECT_EQ(running["audio"]["sampleRate"], 48000);
  EXPECT_GT(running["audio"]["nonSilentChunks"].get<int>(), 0);
  EXPECT_EQ(call("GET", "/api/app-state?fresh=0", token_).second["previewState"], "testing");
  // A new target language takes effect in the running session.
  auto patched = client_->Patch("/api/settings", bearer(token_),
                                json{{"toLanguage", "German"}}.dump(), "application/json");
  ASSERT_TRUE(patched && patched->status == 200);
  // The first translation was spoken in the user's voice.
  ASSERT_TRUE(wait_until([&] { return !cloud_.requests("/cartesia/tts").empty(); }));
  const json spoken = cloud_.requests("/cartesia/tts")[0]["json"];
  // Speech must be made with the user's personal voice, selected by its id.
  EXPECT_EQ(spoken["voice"], (json{{"mode", "id"}, {"id", voice_id_}})) << spoken.dump();
  ASSERT_TRUE(wait_until([&] {
    log = call("GET", "/api/session/live-state", token_).second["translationLog"];
    return log.size() >= 4;
  })) << log.dump();
  EXPECT_EQ(log[3]["text"], "[German] muchas gracias");

  // Stopping clears the translation log and returns the preview to quick_expanded.
  auto [stop_code, stopped] = call("POST", "/api/session/stop", token_);
  EXPECT_EQ(stop_code, 200);
  EXPECT_EQ(stopped["state"]["sessionStatus"]["running"], false);
  EXPECT_EQ(stopped["state"]["previewState"], "quick_expanded");
  EXPECT_EQ(status()["running"], false);
  EXPECT_EQ(call("GET", "/api/session/translation-log", token_).second["translationLog"],
            json::array());
  EXPECT_TRUE(wait_until([&] { return open_transcriptions() == 0; }));

  // The devices are free again: a new session opens the same microphone.
  ASSERT_EQ(call("POST", "/api/session/test/start", token_).first, 200);
  EXPECT_TRUE(wait_until([&] { return status()["ready"] == true; })) << status().dump();
}

// Both outcomes are accepted: the start fails at once with 500 and nothing running, or it answers
// 200 and the same error appears in the status later.
TEST_F(LiveSessionTest, BroadcastWithoutVirtualMicrophoneFails) {
  start_with_devices(listen_devices());
  auto [code, body] = call("POST", "/api/session/broadcast/start", token_);
  const std::string error = "Virtual microphone output device was not found.";
  if (code == 500) {
    EXPECT_EQ(body, json({{"ok", false}, {"error", error}}));
    EXPECT_EQ(status()["running"], false);
  } else {
    ASSERT_EQ(code, 200);
    EXPECT_TRUE(wait_until([&] { return status()["error"] == error; })) << status().dump();
  }
}

TEST_F(LiveSessionTest, SilentSessionIsWarnedThenStopped) {
  // Warning after 0.3 s without speech, stop 1.5 s after that, with checks every 0.1 s.
  start_with_devices(listen_devices(), {{"IDLE_WARNING_SECONDS", "0.3"},
                                        {"IDLE_STOP_GRACE_SECONDS", "1.5"},
                                        {"SESSION_CHECK_INTERVAL_SEC", "0.1"}});
  ASSERT_EQ(call("POST", "/api/session/test/start", token_).first, 200);
  json seen;
  ASSERT_TRUE(wait_until([&] { return !(seen = status())["warning"].is_null(); })) << seen.dump();
  EXPECT_EQ(seen["running"], true);
  // The remaining grace is shown in whole seconds, so it reads 1 or 2 depending on where the check
  // fell.
  EXPECT_TRUE(seen["warning"] == "No speech detected. Session will stop in 1 seconds." ||
              seen["warning"] == "No speech detected. Session will stop in 2 seconds.")
      << seen["warning"];
  ASSERT_TRUE(wait_until([&] { return (seen = status())["running"] == false; })) << seen.dump();
  EXPECT_EQ(seen["error"], "Session stopped automatically because no speech was detected.");
  // The reason stays until the next stop.
  EXPECT_EQ(status()["error"], seen["error"]);
  // Only a stop clears the stored reason.
  call("POST", "/api/session/stop", token_);
  EXPECT_EQ(status()["error"], nullptr);
}

// A second start replaces the running session. Ten concurrent starts must all succeed and leave
// exactly one session with one open transcription stream.
TEST_F(LiveSessionTest, StartsReplaceTheRunningSessionLeavingOne) {
  start_with_devices(listen_devices());
  ASSERT_EQ(call("POST", "/api/session/test/start", token_).first, 200);
  ASSERT_TRUE(wait_until([&] { return open_transcriptions() == 1; }));
  ASSERT_EQ(call("POST", "/api/session/test/start", token_).first, 200);
  ASSERT_TRUE(wait_until([&] { return status()["ready"] == true; })) << status().dump();
  EXPECT_TRUE(wait_until([&] { return open_transcriptions() == 1; }));

  std::vector<std::future<int>> starts;
  for (int i = 0; i < 10; ++i) {
    starts.push_back(std::async(std::launch::async, [this] {
      // Each thread uses its own client rather than sharing client_.
      httplib::Client client("127.0.0.1", port_);
      client.set_read_timeout(60);
      auto result = client.Post("/api/session/test/start", bearer(token_), "", "application/json");
      return result ? result->status : 0;
    }));
  }
  for (auto& start : starts) EXPECT_EQ(start.get(), 200);
  ASSERT_TRUE(wait_until([&] { return status()["ready"] == true; })) << status().dump();
  EXPECT_EQ(status()["running"], true);
  // Every replaced session let go of its transcriber; exactly one is left.
  EXPECT_TRUE(wait_until([&] { return open_transcriptions() == 1; }));
  // The short sleep and the recheck catch a stream opened late by a replaced session.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(open_transcriptions(), 1);
}

TEST_F(LiveSessionTest, SigtermDuringASessionStopsItAndExitsCleanly) {
  start_with_devices(listen_devices());
  ASSERT_EQ(call("POST", "/api/session/test/start", token_).first, 200);
  ASSERT_TRUE(wait_until([&] { return status()["ready"] == true; }));
  // SIGTERM during a running session must stop it, log that, close its stream and exit with status
  // 0.
  process_->send_signal(SIGTERM);
  auto exit_status = process_->wait_for_exit(20s);
  ASSERT_TRUE(exit_status);
  EXPECT_EQ(*exit_status, 0);
  auto lines = process_->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Stopping active translation session before signal 15."),
            lines.end());
  EXPECT_TRUE(wait_until([&] { return open_transcriptions() == 0; }));
}

}  // namespace
}  // namespace talvane::testing
