// The fault matrix: a Listen session through the real talvane-api while one outside service (or
// an audio device) misbehaves, a row per fault. One local cloud and one talvane-api serve the
// whole table; each row arms its fault through the local cloud's control API, runs a session and
// checks what the user is told, that the service still answers, that a stop comes back promptly
// and lets go of the devices, and that a clean session starts right after.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/api/matrix_service.h"
#include "tests/support/wait_until.h"

namespace talvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Two utterances: the first meets the row's fault, the second shows whether the session went on.
const json kScript = {
    {"utterances",
     {{{"text", "hola amigos"}, {"start", 0.2}}, {{"text", "muchas gracias"}, {"start", 1.6}}}}};
const std::vector<std::string> kBothTranslated = {"hola amigos", "[English] hola amigos",
                                                  "muchas gracias", "[English] muchas gracias"};
const std::vector<std::string> kFirstSkipped = {"muchas gracias", "[English] muchas gracias"};

// What the user sees when the row's fault has played out.
struct Outcome {
  enum class Kind {
    refused,  // the start answers `start_status` with `error`; no session runs
    ends,     // the session ends with `error` (a start answering 500 with it counts)
    goes_on,  // the session runs on without an error; the log ends as `log`
  };
  Kind kind = Kind::goes_on;
  int start_status = 200;
  std::string error;
  std::vector<std::string> log;
  // A line the service prints about the fault (its start), when the row names one.
  std::string console;
  bool error_begins = false;  // `error` is how the text begins (its end names the request)
};

struct FaultRow {
  std::string name;
  json faults = json::array();  // for POST /control/faults
  json latency = nullptr;       // for POST /control/latency
  Outcome expect;
  json hosted = nullptr;  // for POST /control/hosted/options
};

// The hosted service's settings that rows change, as they are between rows.
const json kHostedDefaults = {{"deepgram_credential", "access_token"}};

void PrintTo(const FaultRow& row, std::ostream* out) {
  *out << row.name;
}

// A completed model answer without any output text.
json empty_model_answer() {
  return {{"id", "resp_empty"},
          {"object", "response"},
          {"status", "completed"},
          {"model", "gpt-4.1-mini"},
          {"output", json::array()}};
}

const FaultRow kRows[] = {
    // Transcription.
    {"TranscriptionTokenRefused",
     {{{"prefix", "/deepgram"},
       {"status", 401},
       {"body", {{"err_code", "INVALID_AUTH"}, {"err_msg", "Invalid credentials."}}}}},
     nullptr,
     {Outcome::Kind::ends,
      200,
      "Deepgram connection failed: Websocket upgrade refused by 127.0.0.1: HTTP 401: "
      R"({"err_code":"INVALID_AUTH","err_msg":"Invalid credentials."})",
      {},
      ""}},
    {"TranscriptionClosed1011MidSession",
     {{{"prefix", "/deepgram"}, {"kind", "ws_close"}, {"code", 1011}, {"after_seconds", 0.5}}},
     nullptr,
     {Outcome::Kind::ends, 200, "Deepgram closed the connection: code 1011", {}, ""}},
    {"TranscriptionMalformedMessage",
     {{{"prefix", "/deepgram"}, {"kind", "ws_malformed"}, {"after_seconds", 0.5}}},
     nullptr,
     {Outcome::Kind::ends, 200, "Deepgram sent a message that is not valid JSON", {}, ""}},
    // The transcription service takes an access token only under "Bearer" and an API key only
    // under "Token", as the real one does. The hosted service hands out an API key as the access
    // token: sent as the access token it is said to be, it is refused. A product that swapped
    // the schemes would translate here (and fail every other row).
    {"HostedMislabelsAnApiKeyAsAccessToken",
     json::array(),
     nullptr,
     {Outcome::Kind::ends,
      200,
      "Deepgram connection failed: Websocket upgrade refused by 127.0.0.1: HTTP 401: "
      R"({"err_code":"INVALID_AUTH","err_msg":"Invalid credentials.",)",
      {},
      "",
      true},
     {{"deepgram_credential", "api_key"}}},
    // No transcription credential at all (a session has no key of its own to fall back on).
    {"HostedGivesNoTranscriptionToken",
     json::array(),
     nullptr,
     {Outcome::Kind::ends, 200, "DEEPGRAM_API_KEY or DEEPGRAM_ACCESS_TOKEN is missing", {}, ""},
     {{"deepgram_credential", "none"}}},
    {"TranscriptionSilentStall",
     {{{"prefix", "/deepgram"}, {"kind", "ws_stall"}, {"after_seconds", 0}}},
     nullptr,
     {Outcome::Kind::goes_on, 200, "", {}, ""}},
    // Language model: the first segment is skipped, the second translated.
    {"ModelServerError",
     {{{"prefix", "/openai"}, {"status", 500}, {"body", {{"error", {{"message", "boom"}}}}}}},
     nullptr,
     {Outcome::Kind::goes_on, 200, "", kFirstSkipped, "TRANSLATION ERROR ->"}},
    // The call is held and then dropped unanswered, as a gateway that times out does (the
    // client's own limit is the HTTP library's long default, no setting shortens it).
    {"ModelTimesOut",
     {{{"prefix", "/openai"}, {"kind", "stall"}, {"ms", 800}}},
     nullptr,
     {Outcome::Kind::goes_on, 200, "", kFirstSkipped, "TRANSLATION ERROR ->"}},
    {"ModelEmptyOutput",
     {{{"prefix", "/openai"}, {"status", 200}, {"body", empty_model_answer()}}},
     nullptr,
     {Outcome::Kind::goes_on, 200, "", kFirstSkipped, ""}},
    {"ModelBodyCutMidway",
     {{{"prefix", "/openai"}, {"kind", "disconnect"}, {"after_bytes", 40}}},
     nullptr,
     {Outcome::Kind::goes_on, 200, "", kFirstSkipped, "TRANSLATION ERROR ->"}},
    // Speech: both segments are translated; the first utterance's audio is skipped or fetched
    // again whole.
    {"SpeechUnauthorized",
     {{{"prefix", "/cartesia/tts"}, {"status", 401}, {"times", 2}}},
     nullptr,
     {Outcome::Kind::goes_on, 200, "", kBothTranslated,
      "TTS SYNTH ERROR -> Cartesia TTS failed: HTTP 401: "}},
    {"SpeechStallBeforeFirstByte",
     {{{"prefix", "/cartesia/tts"}, {"kind", "stall"}, {"ms", 800}}},
     nullptr,
     {Outcome::Kind::goes_on, 200, "", kBothTranslated, "CARTESIA STREAMING FALLBACK ->"}},
    {"SpeechCutMidStream",
     {{{"prefix", "/cartesia/tts"}, {"kind", "disconnect"}, {"after_bytes", 4096}}},
     nullptr,
     {Outcome::Kind::goes_on, 200, "", kBothTranslated, "CARTESIA STREAMING FALLBACK ->"}},
    // Hosted service, asked for the provider credentials at the start. Unreachable: every
    // connection closes unanswered (the HTTP client tries a dropped connection once more).
    {"HostedUnreachable",
     {{{"prefix", "/hosted/api/ai/live-credentials"}, {"kind", "stall"}, {"ms", 0}, {"times", 5}}},
     nullptr,
     {Outcome::Kind::refused, 502, "Translation credentials are unavailable", {}, ""}},
    {"HostedHtmlErrorPage",
     {{{"prefix", "/hosted/api/ai/live-credentials"},
       {"status", 502},
       {"content_type", "text/html"},
       {"body", "<html><body><h1>502 Bad Gateway</h1></body></html>"}}},
     nullptr,
     {Outcome::Kind::refused, 502, "Translation could not be started", {}, ""}},
    // Every hosted answer 1.5 s late: the start waits for the credentials and goes on.
    {"HostedSlowAtStart",
     json::array(),
     {{"prefix", "/hosted"}, {"ms", 1500}},
     {Outcome::Kind::goes_on, 200, "", kBothTranslated, ""}},
    // Account service down while the start request's token is verified: the user's voice cannot
    // be known, and the user is told why rather than asked to make one.
    {"AccountServiceDownDuringVerification",
     {{{"prefix", "/supabase/auth/v1/user"}, {"status", 503}}},
     nullptr,
     {Outcome::Kind::refused,
      502,
      "The account service could not be reached to check your personal voice. Check your "
      "connection and try again.",
      {},
      "AUTH JWT ERROR:"}},
};

// The programs every row shares, started before the first row and checked after the last.
class SharedService : public ::testing::Environment {
 public:
  void SetUp() override { service_ = std::make_unique<MatrixService>(); }
  void TearDown() override {
    if (service_) service_->check_and_stop();
    service_.reset();
  }
  static MatrixService* get() { return service_.get(); }

 private:
  static std::unique_ptr<MatrixService> service_;
};

std::unique_ptr<MatrixService> SharedService::service_;
const auto* const kSharedService = ::testing::AddGlobalTestEnvironment(new SharedService);

class FaultMatrixTest : public ::testing::TestWithParam<FaultRow> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SharedService::get() && SharedService::get()->ready())
        << "the service did not start";
    SharedService::get()->begin_row();
  }
  void TearDown() override {
    auto& cloud = SharedService::get()->cloud();
    cloud.control("DELETE", "/faults");
    if (!GetParam().latency.is_null()) {
      cloud.control("POST", "/latency", {{"prefix", GetParam().latency["prefix"]}, {"ms", 0}});
    }
    if (!GetParam().hosted.is_null()) cloud.control("POST", "/hosted/options", kHostedDefaults);
  }
};

// The answer's "error" is `expect.error`, or begins with it.
void expect_error(const json& answer, const Outcome& expect) {
  if (!expect.error_begins) {
    EXPECT_EQ(answer["error"], expect.error) << answer.dump();
    return;
  }
  EXPECT_TRUE(answer["error"].is_string() &&
              answer["error"].get<std::string>().starts_with(expect.error))
      << answer.dump();
}

std::vector<std::string> log_texts(const json& log) {
  std::vector<std::string> texts;
  for (const auto& entry : log) texts.push_back(entry.value("text", ""));
  return texts;
}

TEST_P(FaultMatrixTest, UserIsToldAndTheServiceRecovers) {
  const FaultRow& row = GetParam();
  const Outcome& expect = row.expect;
  MatrixService& s = *SharedService::get();
  s.cloud().control("POST", "/transcription/script", kScript);
  s.cloud().control("DELETE", "/requests");
  if (!row.faults.empty()) s.cloud().control("POST", "/faults", row.faults);
  if (!row.latency.is_null()) s.cloud().control("POST", "/latency", row.latency);
  if (!row.hosted.is_null()) s.cloud().control("POST", "/hosted/options", row.hosted);

  auto [start_code, started] = s.call("POST", "/api/session/test/start");
  json status;
  switch (expect.kind) {
    case Outcome::Kind::refused:
      EXPECT_EQ(start_code, expect.start_status) << started.dump();
      EXPECT_EQ(started["ok"], false);
      expect_error(started, expect);
      EXPECT_EQ(s.status()["running"], false);
      break;
    case Outcome::Kind::ends:
      if (start_code == 500) {
        expect_error(started, expect);
        EXPECT_EQ(s.status()["running"], false);
      } else {
        ASSERT_EQ(start_code, 200) << started.dump();
        ASSERT_TRUE(wait_until([&] { return (status = s.status())["running"] == false; }))
            << status.dump();
        expect_error(status, expect);
      }
      break;
    case Outcome::Kind::goes_on:
      ASSERT_EQ(start_code, 200) << started.dump();
      if (expect.log.empty()) {
        // Nothing comes back: the audio flows while the session waits on.
        ASSERT_TRUE(wait_until([&] { return s.audio_seconds_sent() >= 2.0; }));
      } else {
        json log;
        EXPECT_TRUE(wait_until([&] {
          log = s.call("GET", "/api/session/live-state").second["translationLog"];
          return log.size() >= expect.log.size();
        })) << log.dump();
        EXPECT_EQ(log_texts(log), expect.log);
      }
      status = s.status();
      EXPECT_EQ(status["running"], true) << status.dump();
      EXPECT_EQ(status["error"], nullptr) << status.dump();
      break;
  }
  if (!expect.console.empty()) {
    EXPECT_TRUE(wait_until([&] { return s.printed(expect.console); }))
        << "no line \"" << expect.console << "\"";
  }
  if (!row.latency.is_null()) {
    s.cloud().control("POST", "/latency", {{"prefix", row.latency["prefix"]}, {"ms", 0}});
  }
  if (!row.hosted.is_null()) s.cloud().control("POST", "/hosted/options", kHostedDefaults);
  s.expect_recovers();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                           return info.param.name;
                         });

// A tone loud enough to count as speech.
std::vector<std::uint8_t> spoken_audio(std::chrono::milliseconds length) {
  std::vector<std::int16_t> samples(48 * length.count());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 220 * i / 48000.0));
  }
  return pcm_bytes(samples);
}

class DeviceMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SharedService::get() && SharedService::get()->ready())
        << "the service did not start";
    SharedService::get()->cloud().control("POST", "/transcription/script", kScript);
  }
};

// A device of the session that fails: the microphone 1.5 s into each session, or the speakers
// 50 ms into each utterance they play.
struct DeviceFailure {
  std::string name;
  bool speakers;
  bool fail_restart;    // see AlsaTestDevice
  std::string console;  // a line the service prints about it, when the row names one
};

void PrintTo(const DeviceFailure& failure, std::ostream* out) {
  *out << failure.name;
}

class DeviceFailureTest : public DeviceMatrixTest,
                          public ::testing::WithParamInterface<DeviceFailure> {};

TEST_P(DeviceFailureTest, UserIsToldAndTheServiceRecovers) {
  // A service of its own. A failing microphone speaks all along until it fails, and the idle
  // stop is quick; a speaking microphone would hold back the cut of each segment.
  auto devices = MatrixService::listen_devices();
  std::map<std::string, std::string> env;
  if (!GetParam().speakers) {
    devices[0].input = spoken_audio(8s);
    env = {{"IDLE_WARNING_SECONDS", "0.5"},
           {"IDLE_STOP_GRACE_SECONDS", "1"},
           {"SESSION_CHECK_INTERVAL_SEC", "0.1"}};
  }
  AlsaTestDevice& failing = GetParam().speakers ? devices[1] : devices[0];
  failing.fail_after_frames = GetParam().speakers ? 2400 : 72000;
  failing.fail_restart = GetParam().fail_restart;
  MatrixService s(*SharedService::get(), devices, env);
  ASSERT_TRUE(s.ready());
  s.begin_row();
  ASSERT_EQ(s.call("POST", "/api/session/test/start").first, 200);
  json log;
  if (GetParam().speakers) {
    // Nothing is heard, but every segment is still translated and the session goes on.
    EXPECT_TRUE(wait_until([&] {
      log = s.call("GET", "/api/session/live-state").second["translationLog"];
      return log.size() >= kBothTranslated.size();
    })) << s.status().dump();
    EXPECT_EQ(log_texts(log), kBothTranslated);
    json status = s.status();
    EXPECT_EQ(status["running"], true) << status.dump();
    EXPECT_EQ(status["error"], nullptr) << status.dump();
  } else {
    // The first utterance is heard, the second never arrives.
    ASSERT_TRUE(wait_until([&] {
      log = s.call("GET", "/api/session/live-state").second["translationLog"];
      return log.size() >= 2;
    })) << s.status().dump();
    EXPECT_EQ(log_texts(log), (std::vector<std::string>{"hola amigos", "[English] hola amigos"}));
    if (GetParam().fail_restart) {
      // Stopped while PortAudio retries the restart the device refuses (it says so on standard
      // error): the stop must still come back, however far the retries have gone.
      EXPECT_TRUE(wait_until([&] {
        for (const auto& line : s.api().error_lines()) {
          if (line.find("alsa_snd_pcm_prepare") != std::string::npos) return true;
        }
        return false;
      }));
    } else {
      // The session ends as a silent one does.
      json status;
      ASSERT_TRUE(wait_until([&] { return (status = s.status())["running"] == false; }))
          << status.dump();
      EXPECT_EQ(status["error"], "Session stopped automatically because no speech was detected.");
      EXPECT_LE(status["audio"]["chunks"].get<int>(), 150) << status.dump();
    }
  }
  // Said while the session runs: the failure must not wait for the stop to come out.
  if (!GetParam().console.empty()) {
    EXPECT_TRUE(wait_until([&] { return s.printed(GetParam().console); }))
        << "no line \"" << GetParam().console << "\"";
  }
  s.expect_recovers();
  s.check_and_stop();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceFailureTest,
    ::testing::Values(DeviceFailure{"MicrophoneUnplugged", false, false, ""},
                      DeviceFailure{"MicrophoneOfAGoneSoundServer", false, true, ""},
                      DeviceFailure{"SpeakersUnplugged", true, false,
                                    "CARTESIA STREAMING FALLBACK -> The output device stopped "
                                    "playing"},
                      DeviceFailure{"SpeakersOfAGoneSoundServer", true, true, "TTS PLAY ERROR ->"}),
    [](const ::testing::TestParamInfo<DeviceFailure>& info) { return info.param.name; });

TEST_F(DeviceMatrixTest, MicrophonePluggedInMidSession) {
  MatrixService& s = *SharedService::get();
  s.begin_row();
  ASSERT_EQ(s.call("POST", "/api/session/test/start").first, 200);
  ASSERT_TRUE(wait_until([&] { return s.status()["ready"] == true; }));
  s.alsa().add({"Headset Mic", AlsaTestDevice::Direction::capture, {48000}, 1, {}});
  // Asking for the devices while the session runs leaves its microphone and speakers alone.
  EXPECT_EQ(s.call("GET", "/api/audio/devices").first, 200);
  json log;
  EXPECT_TRUE(wait_until([&] {
    log = s.call("GET", "/api/session/live-state").second["translationLog"];
    return log.size() >= kBothTranslated.size();
  })) << s.status().dump();
  EXPECT_EQ(log_texts(log), kBothTranslated);
  EXPECT_EQ(s.status()["error"], nullptr);
  s.expect_recovers();
  // Once the session is over, the new microphone is listed.
  json microphones = s.call("GET", "/api/audio/devices").second["microphones"];
  EXPECT_TRUE(std::any_of(microphones.begin(), microphones.end(), [](const json& mic) {
    return mic["name"] == "Headset Mic";
  })) << microphones.dump();
}

}  // namespace
}  // namespace talvane::testing
