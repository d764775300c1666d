// The local engines behind the providers' own protocols: flite's English speech streamed over the
// transcription websocket comes back as words, the language model's endpoint answers in Spanish,
// and both speech endpoints return Spanish speech of a plausible length.

#include <gtest/gtest.h>
#include <httplib.h>

#include <spawn.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/localcloud/end_to_end/listen_client.h"
#include "tools/localcloud/engines/pcm_encoding.h"
#include "tools/localcloud/local_cloud.h"
#include "tools/localcloud/local_engines.h"

// The environment handed to posix_spawnp, so flite and sox are found through the test's own PATH.
extern char** environ;

namespace talvane::localcloud {
namespace {

using nlohmann::json;

// Registered with the cloud in SetUpTestSuite and sent by every request below, in the header form
// each provider's protocol uses: Bearer, Token or xi-api-key.
constexpr const char* kKey = "offline-test-key";

// Runs a program to its end; its exit status.
int run(const std::vector<std::string>& argv) {
  // posix_spawnp wants a null-terminated array of mutable pointers; they point into argv, which
  // stays alive until posix_spawnp returns.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // A spawn failure, such as a program missing from PATH, reports -1, the same as a child that did
  // not exit normally.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  // Retries only when a signal interrupted the wait, so an interrupted wait does not leave the
  // child unreaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal counts as -1, never as a success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `text` spoken by flite's clearest voice, as 16-bit mono samples at `rate`.
std::string flite_speech(const std::string& text, int rate) {
  // Named after the process id so test processes running at once on one machine do not share or
  // delete each other's files.
  auto dir =
      std::filesystem::temp_directory_path() / ("localcloud-flite-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string wav = (dir / "speech.wav").string(), raw = (dir / "speech.raw").string();
  // EXPECT rather than ASSERT: a failed tool is reported but the function still returns, with
  // whatever bytes the raw file holds, possibly none.
  EXPECT_EQ(run({"flite", "-voice", "slt", "-t", text, "-o", wav}), 0) << "flite";
  // sox resamples flite's output to `rate` and writes headerless signed 16-bit mono, so each two
  // bytes are one sample.
  EXPECT_EQ(run({"sox", wav, "-t", "raw", "-r", std::to_string(rate), "-e", "signed", "-b", "16",
                 "-c", "1", raw}),
            0)
      << "sox";
  std::ifstream file(raw, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  // The directory is removed only after the bytes are read into memory.
  std::filesystem::remove_all(dir);
  return bytes.str();
}

// Root mean square of samples in [-1, 1]; an empty vector gives 0 rather than dividing by zero.
// The tests use it to tell speech from silence.
double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

std::vector<float> from_s16le(const std::string& bytes) {
  std::vector<float> out;
  // Reads little-endian pairs; an odd trailing byte is dropped. For example the bytes 0x00 0x80
  // make -32768, which scales to -1.0.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto value = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8));
    out.push_back(value / 32768.0f);
  }
  return out;
}

std::vector<float> from_f32le(const std::string& bytes) {
  // Whole four-byte groups only: 10 bytes give two floats and the last two bytes are ignored. The
  // bytes are copied as they are, in host byte order.
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// One local cloud with every local engine for the whole suite: loading them takes a while.
class LocalEnginesTest : public ::testing::Test {
 protected:
  // An ASSERT failing here returns early and leaves cloud_ null, which SetUp then turns into a
  // failure of every test instead of a null dereference.
  static void SetUpTestSuite() {
    LocalCloudOptions options;
    options.threads = 2;
    options.provider_keys.emplace_back(std::nullopt, kKey);
    // The engines are installed from the same options before the cloud is built from them.
    auto installed = install_engines(EngineChoice::all_local(), options);
    ASSERT_TRUE(installed) << installed.error();
    cloud_ = new LocalCloud(options);
    auto started = cloud_->start();
    ASSERT_TRUE(started) << started.error();
  }
  static void TearDownTestSuite() {
    delete cloud_;
    cloud_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(cloud_, nullptr); }

  // A fresh client per call, with a 20-second read timeout since the local engines take time to
  // answer.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", cloud_->port());
    c.set_read_timeout(std::chrono::seconds(20));
    return c;
  }

  // The language model's answer to a translation prompt: status and text (or error message).
  std::pair<int, std::string> translate(const std::string& text,
                                        const std::string& pair = "English into Spanish") {
    // The input mimics a live-interpreter prompt: the language pair on the first line and the text
    // to translate after NEW_CHUNK, with no context and no earlier translation.
    json body = {{"model", "gpt-test"},
                 {"input", "You are a live simultaneous interpreter from " + pair +
                               ".\nSOURCE_CONTEXT:\n(none)\n\nPREVIOUS_TRANSLATION:\n(none)"
                               "\n\nNEW_CHUNK:\n" +
                               text}};
    auto result =
        client().Post("/openai/v1/responses", {{"Authorization", std::string("Bearer ") + kKey}},
                      body.dump(), "application/json");
    // No response at all, from a failed connection or a timeout, gives -1 and empty text.
    if (!result) return {-1, ""};
    // Parsed without exceptions: a body that is not JSON becomes a discarded value rather than
    // throwing.
    auto answer = json::parse(result->body, nullptr, false);
    // On refusal the second member is the error message, not a translation.
    if (result->status != 200) return {result->status, answer["error"]["message"]};
    return {200, answer["output"][0]["content"][0]["text"]};
  }

  // Speaks `text` (flite) into a transcription stream as the product does (48 kHz mono in 10 ms
  // blocks, then a second of silence), with `extra_query` on the usual query, and closes it.
  struct Heard {
    // Non-final results, in arrival order.
    std::vector<json> interims;
    json final_result;  // the first
  };
  static Heard listen_to(const std::string& text, const std::string& extra_query,
                         double& speech_seconds) {
    const int rate = 48000;
    std::string speech = flite_speech(text, rate);
    EXPECT_GT(speech.size(), static_cast<std::size_t>(rate));
    // Two bytes per sample: 96000 bytes at 48 kHz are 1.0 s. The length excludes the silence added
    // next, so it bounds the word timings.
    speech_seconds = static_cast<double>(speech.size()) / (2.0 * rate);
    // A second of silence is longer than the 300 ms endpointing in the query, which lets the pause
    // end the utterance.
    speech += std::string(static_cast<std::size_t>(rate) * 2, '\0');  // one second of silence

    ListenClient listen;
    // 101 is the switching-protocols status of a successful websocket upgrade.
    EXPECT_EQ(listen.connect(cloud_->port(),
                             "/deepgram/v1/listen?model=nova-3&encoding=linear16&sample_rate=48000"
                             "&channels=1&interim_results=true&endpointing=300&language=en" +
                                 extra_query,
                             std::string("Token ") + kKey),
              101);
    // 480 samples of 2 bytes make 960 bytes, 10 ms at 48 kHz; substr shortens the last block when
    // the speech is not a whole number of blocks.
    const std::size_t block = rate / 100 * 2;
    for (std::size_t at = 0; at < speech.size(); at += block) {
      listen.send_bytes(std::string_view(speech).substr(at, block));
    }
    listen.send_text(R"({"type": "CloseStream"})");

    Heard heard;
    // After the close request, reading goes on until the server ends the stream, so results still
    // in flight are collected.
    while (auto message = listen.read()) {
      auto result = json::parse(*message, nullptr, false);
      // Only Results messages count; other message types are skipped.
      if (result.value("type", "") != "Results") continue;
      if (!result["is_final"].get<bool>()) {
        heard.interims.push_back(result);
      } else if (heard.final_result.is_null()) {
        heard.final_result = result;
      }
    }
    return heard;
  }

  // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite and shared by
  // every test.
  static LocalCloud* cloud_;
};

LocalCloud* LocalEnginesTest::cloud_ = nullptr;

TEST_F(LocalEnginesTest, RecognisesSpokenEnglishWithInterimsAndATimedFinal) {
  double speech_seconds = 0;
  auto heard = listen_to("good morning my friend", "", speech_seconds);
  const int interims = static_cast<int>(heard.interims.size());
  const json& final_result = heard.final_result;
  EXPECT_GE(interims, 1);
  ASSERT_FALSE(final_result.is_null()) << "no final result";
  EXPECT_TRUE(final_result["speech_final"].get<bool>()) << "the pause should end the utterance";
  const auto& alternative = final_result["channel"]["alternatives"][0];
  EXPECT_EQ(alternative["transcript"], "good morning my friend");
  double previous_end = 0;
  for (const auto& word : alternative["words"]) {
    // Words must not overlap or go backwards, allowing 1e-9 for rounding, and none may end more
    // than 50 ms after the speech itself, so timings cannot run into the added silence.
    EXPECT_GE(word["start"].get<double>(), previous_end - 1e-9) << word;
    EXPECT_GT(word["end"].get<double>(), word["start"].get<double>()) << word;
    EXPECT_LE(word["end"].get<double>(), speech_seconds + 0.05) << word;
    previous_end = word["end"];
  }
}

TEST_F(LocalEnginesTest, WithPunctuateTheWordsAreWrittenAsASentence) {
  double speech_seconds = 0;
  // The punctuate option is appended to the usual query string.
  auto heard = listen_to("good morning my friend", "&punctuate=true", speech_seconds);
  ASSERT_FALSE(heard.final_result.is_null()) << "no final result";
  // What is heard may differ by a word (the decoder served another stream before); how it is
  // written may not: a capital first, the last word ending the sentence.
  const auto& alternative = heard.final_result["channel"]["alternatives"][0];
  const std::string transcript = alternative["transcript"];
  ASSERT_FALSE(transcript.empty());
  EXPECT_TRUE(std::isupper(static_cast<unsigned char>(transcript.front()))) << transcript;
  // The transcript must end in the word friend with a full stop, whatever came before it.
  EXPECT_TRUE(transcript.ends_with(" friend.")) << transcript;
  ASSERT_FALSE(alternative["words"].empty());
  EXPECT_EQ(alternative["words"].back()["word"], "friend");
  EXPECT_EQ(alternative["words"].back()["punctuated_word"], "friend.");
  // Interim results are capitalised but the sentence is not over yet.
  ASSERT_FALSE(heard.interims.empty());
  for (const auto& interim : heard.interims) {
    std::string transcript = interim["channel"]["alternatives"][0]["transcript"];
    ASSERT_FALSE(transcript.empty());
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(transcript.front()))) << transcript;
    EXPECT_NE(transcript.back(), '.') << transcript;
  }
}

TEST_F(LocalEnginesTest, RefusesARecognitionLanguageOtherThanEnglish) {
  httplib::Client c = client();
  // A hand-built upgrade request, so the refusal arrives as a plain HTTP 400 with a readable body
  // instead of a websocket being opened.
  auto result = c.Get("/deepgram/v1/listen?encoding=linear16&sample_rate=16000&language=de",
                      {{"Authorization", std::string("Token ") + kKey},
                       {"Connection", "Upgrade"},
                       {"Upgrade", "websocket"},
                       {"Sec-WebSocket-Version", "13"},
                       {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 400);
  EXPECT_NE(result->body.find("English to Spanish only"), std::string::npos) << result->body;
}

TEST_F(LocalEnginesTest, TranslatesEnglishToSpanishAndStaysInStepAfterReservedCharacters) {
  EXPECT_EQ(translate("hello"), (std::pair<int, std::string>{200, "hola"}));
  // Characters that mean something in apertium's stream reach it as text and come back as text.
  auto [status, odd] = translate("Good morning [friend] <b>^x$ a/b @c \\ end");
  EXPECT_EQ(status, 200);
  EXPECT_NE(odd.find("[Amigo]"), std::string::npos) << odd;
  EXPECT_NE(odd.find("<b>^x$"), std::string::npos) << odd;
  EXPECT_NE(odd.find("/b @c \\ "), std::string::npos) << odd;
  // A chunk across two lines comes back as one line.
  EXPECT_EQ(translate("Good morning\nmy friend").second, "Buenos días Mi amigo");
  // The same answer as the first call shows no output from the earlier requests has leaked into
  // this one.
  EXPECT_EQ(translate("hello"), (std::pair<int, std::string>{200, "hola"}));  // still in step

  auto [refused, message] = translate("hello", "English into German");
  // A pair other than English to Spanish is refused with 500 and the reason in the message.
  EXPECT_EQ(refused, 500);
  EXPECT_NE(message.find("English to Spanish only"), std::string::npos) << message;
}

TEST_F(LocalEnginesTest, SpeaksSpanishAtTheRateEachSpeechProtocolPromises) {
  const std::string text = "Hola, ¿cómo estás? Buenos días.";
  // ElevenLabs, streamed, 16-bit at 24 kHz.
  auto eleven =
      client().Post("/elevenlabs/v1/text-to-speech/voice-1/stream?output_format=pcm_24000",
                    {{"xi-api-key", kKey}}, json{{"text", text}}.dump(), "application/json");
  ASSERT_TRUE(eleven);
  ASSERT_EQ(eleven->status, 200) << eleven->body;
  auto samples = from_s16le(eleven->body);
  // Two-byte samples at 24 kHz: 48000 samples make 2.0 s; the bounds allow a plausible length for
  // a short sentence.
  double seconds = static_cast<double>(samples.size()) / 24000;
  EXPECT_GT(seconds, 1.0);
  EXPECT_LT(seconds, 5.0);
  // An RMS above 0.02 rules out a body of silence.
  EXPECT_GT(rms(samples), 0.02);

  // Cartesia, float at 44.1 kHz: the same speech, so the same length at its own rate.
  json body = {
      {"model_id", "sonic"},
      {"transcript", text},
      {"voice", {{"mode", "id"}, {"id", "voice-1"}}},
      {"language", "es"},
      {"output_format", {{"container", "raw"}, {"encoding", "pcm_f32le"}, {"sample_rate", 44100}}}};
  auto cartesia = client().Post(
      "/cartesia/tts/bytes",
      {{"Authorization", std::string("Bearer ") + kKey}, {"Cartesia-Version", "2025-04-16"}},
      body.dump(), "application/json");
  ASSERT_TRUE(cartesia);
  ASSERT_EQ(cartesia->status, 200) << cartesia->body;
  auto floats = from_f32le(cartesia->body);
  // Four-byte floats at 44.1 kHz; the length must match the ElevenLabs length within 10 ms, as
  // both come from the same speech.
  EXPECT_NEAR(static_cast<double>(floats.size()) / 44100, seconds, 0.01);
  EXPECT_GT(rms(floats), 0.02);

  // Only the language changes, so the refusal can come from nothing else.
  body["language"] = "fr";
  auto refused = client().Post(
      "/cartesia/tts/bytes",
      {{"Authorization", std::string("Bearer ") + kKey}, {"Cartesia-Version", "2025-04-16"}},
      body.dump(), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_GE(refused->status, 400);
  EXPECT_NE(refused->body.find("English to Spanish only"), std::string::npos) << refused->body;
}

}  // namespace
}  // namespace talvane::localcloud
