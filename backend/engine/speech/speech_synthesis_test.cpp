// Speech synthesis against the local cloud program's speech providers over real HTTP, played
// through real PortAudio into an ALSA test device that records what it is given.
#include "backend/engine/speech/speech_synthesis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/alsa_test_config.h"
#include "tests/support/localcloud_process.h"

namespace talvane::engine {
namespace {

using nlohmann::json;
using talvane::testing::AlsaTestConfig;
using talvane::testing::AlsaTestDevice;
using talvane::testing::LocalCloudProcess;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One name ties the ALSA test device to the settings' output device, so played() reads back
// exactly what the synthesiser wrote.
const char kSpeakers[] = "Test Speakers";

class SpeechSynthesisTest : public ::testing::Test {
 protected:
  // A single stereo playback device at 48000 Hz; the first test checks that create() reports that
  // rate and channel count.
  SpeechSynthesisTest()
      : alsa_({AlsaTestDevice{kSpeakers, AlsaTestDevice::Direction::playback, {48000}, 2, {}}}) {}

  // Clears the local cloud's faults and recorded requests, then points both providers at it. Only
  // the Cartesia pair is set, so make() picks Cartesia unless a test changes the settings first.
  void SetUp() override {
    cloud_.control("POST", "/reset");
    settings_->cartesia_api_key = "test-key";
    settings_->cartesia_voice_id = "voice-1";
    settings_->cartesia_api_url = cloud_.url("cartesia");
    settings_->elevenlabs_api_url = cloud_.url("elevenlabs");
    settings_->output_device = DeviceRef(std::string(kSpeakers));
    settings_->target_lang = "es";
  }
  // Joins the worker threads so blocking work handed to them ends before the members are
  // destroyed.
  void TearDown() override { workers_.join(); }

  std::unique_ptr<OpenAITTS> make() {
    // A failed create() counts as a test failure here and yields null, so each test asserts on the
    // pointer.
    auto tts = OpenAITTS::create(settings_, workers_.get_executor());
    EXPECT_TRUE(tts) << tts.error();
    return tts ? std::move(*tts) : nullptr;
  }

  std::string played() {
    // Everything the test device has been given so far, read back whole as raw bytes.
    std::ifstream in(alsa_.output_file(kSpeakers), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  AlsaTestConfig alsa_;
  // The local cloud accepts "test-key", the key the settings use.
  LocalCloudProcess cloud_{TALVANE_LOCALCLOUD_BIN, {"--provider-key", "test-key"}};
  std::shared_ptr<Settings> settings_ = std::make_shared<Settings>();
  // Two workers, the executor handed to each synthesiser for its blocking work.
  boost::asio::thread_pool workers_{2};
};

TEST_F(SpeechSynthesisTest, PlaysAWholeBufferAtTheDeviceRateByteForByte) {
  auto tts = make();
  ASSERT_TRUE(tts);
  EXPECT_EQ(tts->output_sample_rate(), 48000);
  EXPECT_EQ(tts->output_channels(), 2);
  const int n = 2400;  // 100 ms at 24000 Hz
  Samples mono(n);
  for (int i = 0; i < n; ++i)
    mono[static_cast<std::size_t>(i)] = static_cast<std::int16_t>((i * 7919) % 60001 - 30000);
  ASSERT_TRUE(tts->play_pcm_bytes(s16le_bytes(mono)));

  // The reference: 2n points evenly over [0, n - 1], in exact fractions, each written twice.
  const long long target = 2LL * n, steps = target - 1;
  std::string expected;
  for (long long j = 0; j < target; ++j) {
    // The exact position is i + rem/steps. For j = 3: 3 × 2399 = 7197, giving i = 1 and rem =
    // 2398, about halfway between samples 1 and 2.
    const long long i = j * (n - 1) / steps;
    const long long rem = j * (n - 1) - i * steps;
    const long long a = mono[static_cast<std::size_t>(i)];
    // The last point has no right-hand neighbour, so it repeats the sample itself.
    const long long b = i + 1 < n ? mono[static_cast<std::size_t>(i + 1)] : a;
    // The whole sum is divided once, with C++ integer division truncating toward zero.
    const auto value = static_cast<std::int16_t>((a * steps + (b - a) * rem) / steps);
    for (int channel = 0; channel < 2; ++channel) {
      // Little-endian, low byte first, with the same value on the left and right channels.
      expected += static_cast<char>(static_cast<std::uint16_t>(value) & 0xff);
      expected += static_cast<char>(static_cast<std::uint16_t>(value) >> 8);
    }
  }
  EXPECT_EQ(played(), expected);
  // An empty buffer is accepted as a successful play.
  EXPECT_TRUE(tts->play_pcm_bytes(""));
}

TEST_F(SpeechSynthesisTest, StreamsCartesiaToTheDevice) {
  auto tts = make();
  ASSERT_TRUE(tts);
  ::testing::internal::CaptureStdout();
  // Streaming prints PERF lines to stdout, captured around this call.
  EXPECT_TRUE(tts->synthesize_and_play_now("hola"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // chars counts the four characters of "hola".
  EXPECT_THAT(out, HasSubstr("PERF streaming.tts_request_start provider=cartesia chars=4"));
  EXPECT_THAT(out, HasSubstr("PERF streaming.tts_first_playback_write +"));
  EXPECT_THAT(out, HasSubstr("PERF streaming.tts_stream_done +"));
  // 40 ms of tone per character at 24000 Hz, twice the rate and two channels at the device.
  EXPECT_EQ(played().size(), 4u * 40 * 24 * 2 * 2 * 2);
  // The request log was cleared in SetUp, so the first entry is this utterance's request.
  json request = cloud_.control("GET", "/requests?prefix=/cartesia")[0];
  EXPECT_EQ(request["headers"]["cartesia-version"], "2025-04-16");
  // Compared as exact text, so key order and spacing in the request body both matter.
  EXPECT_EQ(request["body"],
            R"({"model_id":"sonic-3.5","transcript":"hola","voice":{"mode":"id","id":"voice-1"},)"
            R"("output_format":{"container":"raw","encoding":"pcm_f32le","sample_rate":24000},)"
            R"("language":"es","save":false})");
}

TEST_F(SpeechSynthesisTest, OpensTheDeviceWhenTheHeadArrivesBeforeAnyAudio) {
  // The head comes, the audio never does; the device cannot be opened. Only an output opened on
  // the head meets that failure: one opened with the first audio would wait for the cut instead.
  settings_->output_device = DeviceRef(std::string("No Such Speakers"));
  auto tts = make();
  ASSERT_TRUE(tts);
  // The local cloud sends the response head, then stalls before any body byte.
  cloud_.control("POST", "/faults",
                 json::parse(R"({"prefix": "/cartesia", "kind": "stall", "ms": 300,
                                 "after_bytes": 0})"));
  ::testing::internal::CaptureStdout();
  // The device cannot be opened and no fallback pair is set, so streaming fails.
  EXPECT_FALSE(tts->synthesize_and_play_now("hola"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("PERF streaming.tts_headers_received +"));
  EXPECT_THAT(out, HasSubstr("CARTESIA STREAMING FALLBACK -> No output device matches No Such "
                             "Speakers\n"));
}

TEST_F(SpeechSynthesisTest, FailedStreamingFallsBackToElevenLabsWhenItIsSet) {
  // A refusal, a stall and a disconnect after 4096 bytes, the same number as kMaxReadBytes.
  const std::vector<json> faults = {
      json::parse(R"({"prefix": "/cartesia", "status": 401, "body": "bad key"})"),
      json::parse(R"({"prefix": "/cartesia", "kind": "stall", "ms": 500})"),
      json::parse(R"({"prefix": "/cartesia", "kind": "disconnect", "after_bytes": 4096})"),
  };
  for (const json& fault : faults) {
    SCOPED_TRACE(fault.dump());
    for (bool with_elevenlabs : {false, true}) {
      // Set before make(), so each synthesiser is created with or without the fallback pair.
      settings_->elevenlabs_api_key = with_elevenlabs ? "test-key" : "";
      settings_->elevenlabs_voice_id = with_elevenlabs ? "voice-2" : "";
      auto tts = make();
      ASSERT_TRUE(tts);
      cloud_.control("POST", "/faults", fault);
      ::testing::internal::CaptureStdout();
      // Playback succeeds only when the fallback pair is configured.
      EXPECT_EQ(tts->synthesize_and_play_now("hola"), with_elevenlabs);
      const std::string out = ::testing::internal::GetCapturedStdout();
      EXPECT_THAT(out, HasSubstr("CARTESIA STREAMING FALLBACK -> "));
      // The API key never appears in the printed output.
      EXPECT_EQ(out.find("test-key"), std::string::npos);
      if (fault.contains("status")) {
        EXPECT_THAT(out, HasSubstr("CARTESIA STREAMING FALLBACK -> Cartesia TTS failed: HTTP "
                                   "401: bad key\n"));
      }
      json eleven = cloud_.control("GET", "/requests?prefix=/elevenlabs");
      EXPECT_EQ(eleven.size(), with_elevenlabs ? 1u : 0u);
      // Clears the request log so the next round counts ElevenLabs requests from zero.
      cloud_.control("DELETE", "/requests");
    }
  }
}

// The fallback failing too: its failure is printed and the utterance is not played.
TEST_F(SpeechSynthesisTest, ElevenLabsFailingAfterCartesiaIsPrintedAndNothingPlays) {
  settings_->elevenlabs_api_key = "test-key";
  settings_->elevenlabs_voice_id = "voice-2";
  auto tts = make();
  ASSERT_TRUE(tts);
  // One fault for each provider, posted together as an array.
  cloud_.control("POST", "/faults", json::parse(R"([
      {"prefix": "/cartesia", "status": 401, "body": "bad key"},
      {"prefix": "/elevenlabs", "status": 500, "body": "down"}])"));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(tts->synthesize_and_play_now("hola"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("CARTESIA STREAMING FALLBACK -> Cartesia TTS failed: HTTP 401: "
                             "bad key\n"));
  EXPECT_THAT(out, HasSubstr("ELEVENLABS LEGACY STREAMING FALLBACK -> ElevenLabs streaming TTS "
                             "failed: HTTP 500: down\n"));
  // With both providers failed, the test device received no bytes.
  EXPECT_TRUE(played().empty());
}

TEST_F(SpeechSynthesisTest, WholeUtterancesAndTheirErrors) {
  auto tts = make();
  ASSERT_TRUE(tts);
  auto audio = tts->synthesize_now("hola");
  ASSERT_TRUE(audio) << audio.error();
  // Four characters × 40 ms × 24 samples per ms × 2 bytes gives 7680 bytes.
  EXPECT_EQ(audio->size(), 4u * 40 * 24 * 2);  // 16-bit mono at 24000 Hz

  cloud_.control("POST", "/faults",
                 json::parse(R"({"prefix": "/cartesia", "status": 401, "body": "bad\u00ff key"})"));
  auto refused = tts->synthesize_now("hola");
  ASSERT_FALSE(refused);
  // The error reads "Cartesia TTS failed: HTTP <status>: <body>".
  EXPECT_EQ(refused.error(), "Cartesia TTS failed: HTTP 401: bad\u00ff key");

  // Without a Cartesia key but with the ElevenLabs pair, create() picks ElevenLabs.
  settings_->cartesia_api_key.clear();
  settings_->elevenlabs_api_key = "test-key";
  settings_->elevenlabs_voice_id = "voice-2";
  auto eleven = make();
  ASSERT_TRUE(eleven);
  EXPECT_EQ(eleven->voice_provider(), "elevenlabs");
  auto pcm = eleven->synthesize_now("hola");
  ASSERT_TRUE(pcm) << pcm.error();
  EXPECT_EQ(pcm->size(), 4u * 40 * 24 * 2);
  json request = cloud_.control("GET", "/requests?prefix=/elevenlabs").back();
  // The voice id is the last path segment of the request.
  EXPECT_EQ(request["path"], "/elevenlabs/v1/text-to-speech/voice-2");
  cloud_.control("POST", "/faults",
                 json::parse(R"({"prefix": "/elevenlabs", "status": 500, "body": "down"})"));
  EXPECT_EQ(eleven->synthesize_now("hola").error(), "ElevenLabs TTS failed: HTTP 500: down");

  // With neither provider's pair complete, create() fails.
  settings_->elevenlabs_api_key.clear();
  auto none = OpenAITTS::create(settings_, workers_.get_executor());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Personal voice requires CARTESIA_API_KEY and CARTESIA_VOICE_ID");
}

TEST_F(SpeechSynthesisTest, StopEndsWholeBufferPlaybackAtOnce) {
  auto tts = make();
  ASSERT_TRUE(tts);
  // 240000 samples at 24000 Hz is ten seconds of a constant value.
  const Samples ten_seconds(240000, 1000);
  // play_pcm_bytes blocks the test thread, so stop() comes from another thread after 300 ms.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tts->stop();
  });
  const auto started = std::chrono::steady_clock::now();
  Status played = tts->play_pcm_bytes(s16le_bytes(ten_seconds));
  stopper.join();
  // A stopped playback reports failure.
  EXPECT_FALSE(played);
  // Long before the ten seconds are out (a bound, not a timing budget).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // A stopped synthesiser plays nothing more.
  EXPECT_FALSE(tts->synthesize_and_play_now("hola"));
}

TEST(Utf8BodyTextTest, DropsBytesThatAreNotUtf8) {
  // "\xff" and "\xfe" are dropped, "\xc3\xa9" is kept as é, and the lone trailing "\xc3" is
  // dropped, leaving two spaces after "ok".
  EXPECT_EQ(utf8_body_text("ok \xff\xfe caf\xc3\xa9 \xc3"), "ok  café ");
}

}  // namespace
}  // namespace talvane::engine
