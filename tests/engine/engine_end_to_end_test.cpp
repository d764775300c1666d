// The engine end to end: a paced ALSA microphone feeds the local cloud program's scripted
// transcription; segments go through its language model and speech synthesis and come out of an
// ALSA output device that records every frame it is given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "backend/engine/speech/audio_output.h"
#include "backend/engine/audio/mic_stream.h"
#include "backend/engine/core/pcm_convert.h"
#include "backend/engine/facade/vad_overlap_translator.h"
#include "tests/support/alsa_test_config.h"
#include "tests/support/engine_session_settings.h"
#include "tests/support/localcloud_process.h"

namespace talvane::engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using talvane::testing::AlsaTestConfig;
using talvane::testing::AlsaTestDevice;
using talvane::testing::LocalCloudProcess;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using SteadyClock = std::chrono::steady_clock;
constexpr auto kBound = 20s;  // hang guard of every wait
const char kMic[] = "Test Mic";
const char kSpeakers[] = "Test Speakers";
constexpr int kToneMsPerChar = 5;

// Two seconds of a loud tone, then silence: the microphone hears speech while the words come.
std::vector<std::uint8_t> spoken_input() {
  std::vector<std::int16_t> samples(16000 * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(6000 * std::sin(0.05 * static_cast<double>(i)));
  }
  return talvane::testing::pcm_bytes(samples);
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

class EngineEndToEndTest : public ::testing::Test {
 protected:
  EngineEndToEndTest()
      : alsa_({AlsaTestDevice{kMic, AlsaTestDevice::Direction::capture, {16000}, 1, spoken_input()},
               AlsaTestDevice{kSpeakers, AlsaTestDevice::Direction::playback, {48000}, 2, {}}}) {}

  void SetUp() override {
    cloud_.reset();
    setenv("TALVANE_PERF_LOG", (alsa_.folder() / "trace.log").c_str(), 1);
    cloud_.control("POST", "/settings", {{"tone_ms_per_char", kToneMsPerChar}});
  }

  std::shared_ptr<Settings> settings() {
    auto s = talvane::testing::engine_session_settings(cloud_, kMic, kSpeakers);
    s->deepgram_endpointing = "50";
    s->target_lang_label = "Spanish";
    return s;
  }

  // What the speech provider serves for the text, as 16-bit samples at 24000 Hz.
  Samples served_speech(const std::string& text) {
    httplib::Client client("127.0.0.1", cloud_.port());
    json body = {{"model_id", "sonic-3.5"},
                 {"transcript", text},
                 {"voice", {{"mode", "id"}, {"id", "voice-1"}}},
                 {"output_format",
                  {{"container", "raw"}, {"encoding", "pcm_f32le"}, {"sample_rate", 24000}}}};
    auto answer =
        client.Post("/cartesia/tts/bytes",
                    {{"Authorization", "Bearer test-key"}, {"Cartesia-Version", "2025-04-16"}},
                    body.dump(), "application/json");
    if (!answer || answer->status != 200) throw std::runtime_error("no speech from the cloud");
    return pcm_f32le_to_s16(answer->body);
  }

  Samples played() {
    std::ifstream in(alsa_.output_file(kSpeakers), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return s16le_samples(bytes);
  }

  std::string trace_log() {
    std::ifstream in(alsa_.folder() / "trace.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // Runs the loop until `done` holds or the bound passes.
  void run_until(asio::io_context& loop, const std::function<bool()>& done) {
    const auto give_up_at = SteadyClock::now() + kBound;
    while (!done() && SteadyClock::now() < give_up_at) loop.run_one_for(20ms);
  }

  AlsaTestConfig alsa_;
  LocalCloudProcess cloud_{TALVANE_LOCALCLOUD_BIN, {"--provider-key", "test-key"}};
};

TEST_F(EngineEndToEndTest, SpeechInTranslatedSpeechOutInOrder) {
  cloud_.control("POST", "/transcription/script", json::parse(R"({"utterances": [
      {"text": "Thank you very much.", "start": 0.2, "word_seconds": 0.15},
      {"text": "We went to the park today.", "start": 1.0, "word_seconds": 0.15},
      {"text": "Muchas gracias.", "start": 2.2, "word_seconds": 0.15},
      {"text": "went to the park.", "start": 2.8, "word_seconds": 0.15},
      {"text": "See you tomorrow.", "start": 3.6, "word_seconds": 0.15}]})"));
  cloud_.control("POST", "/translation/script", json::parse(R"({"mapping": {
      "Thank you very much.": "Muchas gracias.",
      "We went to the park today.": "Fuimos al parque hoy.",
      "See you tomorrow.": "Hasta mañana."}})"));
  // The first segment's synthesis fails, streamed and whole; the second's stream is refused,
  // so its whole utterance is played in turn; the third streams.
  const Samples second = served_speech("Fuimos al parque hoy.");
  const Samples third = served_speech("Hasta mañana.");
  const Samples second_at_device = prepare_output_samples(second, 24000, 48000, 2);
  const std::size_t expected_samples = second_at_device.size() + third.size() * 2 * 2;
  cloud_.add_fault(json::parse(R"([
      {"prefix": "/cartesia/tts", "status": 500, "body": "synthesis down", "times": 2},
      {"prefix": "/cartesia/tts", "status": 503, "body": "busy", "times": 1}])"));

  asio::io_context loop;
  ::testing::internal::CaptureStdout();
  auto made = VADOverlapTranslator::create(settings(), loop);
  if (!made) ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(made) << made.error();
  VADOverlapTranslator& facade = **made;
  std::optional<Status> result;
  asio::co_spawn(
      loop, [&]() -> asio::awaitable<void> { result.emplace(co_await facade.run()); },
      asio::detached);
  // Everything played, and the stream has finished (its trace line is in the log).
  run_until(loop, [&] {
    return result || (played().size() >= expected_samples &&
                      trace_log().find("tts_stream_done") != std::string::npos);
  });
  loop.run_for(200ms);
  asio::co_spawn(loop, facade.shutdown(), asio::detached);
  run_until(loop, [&] { return result.has_value(); });
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result) << result->error();
  EXPECT_EQ(facade.last_error(), std::nullopt);

  // Segments in the order spoken; the repeat and the echo of a translation are skipped.
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) {
    if (line.starts_with("[segment #") || line.starts_with("[segment-skip")) {
      lines.push_back(line.substr(line.find(']') + 1));
    }
  }
  ASSERT_EQ(lines.size(), 5u) << out;
  EXPECT_THAT(lines[0], HasSubstr(":: Thank you very much."));
  EXPECT_THAT(lines[1], HasSubstr(":: We went to the park today."));
  EXPECT_EQ(lines[2], " Muchas gracias.");
  EXPECT_EQ(lines[3], " went to the park.");
  EXPECT_THAT(lines[4], HasSubstr(":: See you tomorrow."));
  EXPECT_THAT(out, HasSubstr("[segment #2 "));
  EXPECT_THAT(out, HasSubstr("TTS SYNTH ERROR -> Cartesia TTS failed: HTTP 500: synthesis down"));
  EXPECT_THAT(out, HasSubstr("\n[tts-play] Fuimos al parque hoy.\n"));
  EXPECT_THAT(out, HasSubstr("\n[tts-stream-play] Hasta mañana.\n"));

  std::vector<std::pair<std::string, std::string>> log;
  for (const auto& entry : facade.get_translation_log()) log.emplace_back(entry.type, entry.text);
  EXPECT_THAT(log, ElementsAre(std::pair{"spoken", "Thank you very much."},
                               std::pair{"translated", "Muchas gracias."},
                               std::pair{"spoken", "We went to the park today."},
                               std::pair{"translated", "Fuimos al parque hoy."},
                               std::pair{"spoken", "See you tomorrow."},
                               std::pair{"translated", "Hasta mañana."}));

  // The device got the whole utterance resampled to its rate on both channels, then the streamed
  // one, resampled read by read: equal in length, and in value up to where the reads' edges put
  // the interpolation points (never more than one provider sample apart).
  const Samples output = played();
  ASSERT_EQ(output.size(), expected_samples);
  EXPECT_TRUE(std::equal(second_at_device.begin(), second_at_device.end(), output.begin()));
  const Samples third_whole = prepare_output_samples(third, 24000, 48000, 2);
  int largest_step = 0;
  for (std::size_t i = 1; i < third.size(); ++i) {
    largest_step = std::max(largest_step, std::abs(third[i] - third[i - 1]));
  }
  std::size_t apart = 0;
  for (std::size_t i = 0; i < third_whole.size(); ++i) {
    if (std::abs(third_whole[i] - output[second_at_device.size() + i]) > largest_step + 2) ++apart;
  }
  EXPECT_EQ(apart, 0u);
}

// A hanging provider never holds up the stop: the run ends, the devices are free again and no
// thread is left behind.
TEST_F(EngineEndToEndTest, StopIsPromptWithAModelCallOrASynthesisStreamHanging) {
  cloud_.control("POST", "/transcription/script", json::parse(R"({"utterances": [
      {"text": "Hello there, my friend.", "start": 0.2, "word_seconds": 0.15}]})"));
  const json hangs[] = {
      json::parse(R"({"prefix": "/openai", "kind": "stall", "ms": 30000})"),
      json::parse(R"({"prefix": "/cartesia/tts", "kind": "stall", "ms": 30000,
                      "after_bytes": 8192})"),
  };
  for (const json& hang : hangs) {
    SCOPED_TRACE(hang.dump());
    cloud_.control("DELETE", "/requests");
    cloud_.add_fault(hang);
    const std::string prefix = hang["prefix"];
    const std::size_t threads_before = thread_count();
    {
      asio::io_context loop;
      ::testing::internal::CaptureStdout();
      auto made = VADOverlapTranslator::create(settings(), loop);
      ASSERT_TRUE(made) << made.error();
      VADOverlapTranslator& facade = **made;
      std::optional<Status> result;
      asio::co_spawn(
          loop, [&]() -> asio::awaitable<void> { result.emplace(co_await facade.run()); },
          asio::detached);
      run_until(loop, [&] { return result || !cloud_.requests(prefix).empty(); });
      loop.run_for(200ms);  // the request is held by now
      ASSERT_FALSE(result);
      const auto stop_at = SteadyClock::now();
      asio::co_spawn(loop, facade.shutdown(), asio::detached);
      run_until(loop, [&] { return result.has_value(); });
      const auto stopped_in = SteadyClock::now() - stop_at;
      ::testing::internal::GetCapturedStdout();
      ASSERT_TRUE(result);
      EXPECT_TRUE(*result) << result->error();
      EXPECT_TRUE(facade.mic().stopped());
      // Against a 30 s hang: a bound, not a budget (the run's own wind-down is 0.1 s).
      EXPECT_LT(stopped_in, 3s);
      const auto destroy_at = SteadyClock::now();
      made = Error{"destroyed"};
      EXPECT_LT(SteadyClock::now() - destroy_at, 3s);
    }
    EXPECT_EQ(thread_count(), threads_before);
    // Both devices open again.
    auto s = settings();
    auto mic = MicStream::open(s);
    EXPECT_TRUE(mic) << mic.error();
    auto speakers = AudioOutput::open(s->output_device, 48000, 2);
    EXPECT_TRUE(speakers) << speakers.error();
    cloud_.control("DELETE", "/faults");
  }
}

}  // namespace
}  // namespace talvane::engine
