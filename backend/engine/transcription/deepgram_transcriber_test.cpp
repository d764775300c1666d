// The transcriber over a real websocket to the local cloud program, fed by a real microphone on an
// ALSA test device: scripted sessions, the query and both credentials, refusals, broken streams,
// and stop.
#include "backend/engine/transcription/deepgram_transcriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "common/text.h"
#include "tests/support/alsa_test_config.h"
#include "tests/support/localcloud_process.h"

namespace talvane::engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using talvane::testing::AlsaTestConfig;
using talvane::testing::AlsaTestDevice;
using talvane::testing::LocalCloudProcess;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr auto kRunLimit = 20s;  // bound on every session

struct Outcome {
  std::vector<std::string> snapshots;  // each as text
  bool ended = false;                  // the stream ended without an error
  std::string error;
  std::chrono::steady_clock::duration stop_to_end{};
};

class TranscriberTest : public ::testing::Test {
 protected:
  TranscriberTest()
      : alsa_({AlsaTestDevice{"Test Mic", AlsaTestDevice::Direction::capture, {16000}, 1, {}}}) {}

  void SetUp() override { cloud_.control("POST", "/reset"); }

  std::shared_ptr<Settings> settings() {
    auto s = std::make_shared<Settings>();
    s->input_device = DeviceRef(std::string("Test Mic"));
    s->sample_rate = 16000;
    s->chunk_ms = 10;
    s->deepgram_api_url = cloud_.url("deepgram");
    s->deepgram_api_key = "test-key";
    s->source_lang = "en";
    return s;
  }

  // Runs a session until the stream ends or `done` says so after a snapshot; then stops.
  Outcome run(
      std::shared_ptr<Settings> s,
      std::function<bool(const std::string&)> done = [](const std::string&) { return false; }) {
    auto mic = MicStream::open(s);
    if (!mic) return {{}, false, "microphone: " + mic.error(), {}};
    EXPECT_TRUE((*mic)->start());
    asio::io_context io;
    DeepgramTranscriber transcriber(s, **mic, io.get_executor());
    Outcome outcome;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            auto item = co_await transcriber.next_snapshot();
            if (!item) {
              outcome.error = item.error();
              co_return;
            }
            if (!item.value()) {
              outcome.ended = true;
              co_return;
            }
            outcome.snapshots.push_back(words_to_text(**item));
            if (done(outcome.snapshots.back())) transcriber.stop();
          }
        },
        asio::detached);
    io.run_for(kRunLimit);
    (*mic)->stop();
    return outcome;
  }

  json connections() { return cloud_.control("GET", "/transcription/connections"); }

  AlsaTestConfig alsa_;
  LocalCloudProcess cloud_{TALVANE_LOCALCLOUD_BIN, {"--provider-key", "test-key"}};
};

TEST_F(TranscriberTest, ScriptedSessionGivesFinalAndInterimSnapshots) {
  cloud_.control("POST", "/transcription/script", json::parse(R"({"utterances": [
      {"text": "we go to the park", "start": 0.1, "word_seconds": 0.12},
      {"text": "we go to the park", "start": 1.0, "word_seconds": 0.12},
      {"text": "we go to the park now", "start": 2.0, "word_seconds": 0.12},
      {"words": [
         {"word": "how", "start": 3.0, "end": 3.1},
         {"word": "are", "start": 3.1, "end": 3.2, "interim": "our"},
         {"punctuated_word": "you?", "start": 3.2, "end": 3.3}]}]})"));
  Outcome outcome =
      run(settings(), [](const std::string& text) { return text.ends_with("are you?"); });
  EXPECT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.ended);
  ASSERT_FALSE(outcome.snapshots.empty());
  // The second "we go to the park" is the same phrase finalised again: dropped. The third makes
  // eleven final words, and the repeated phrase collapses.
  EXPECT_EQ(outcome.snapshots.back(), "we go to the park now how are you?");
  // Interim words show after the final ones and are replaced by the next result; a list of
  // fewer than eight interim words is not collapsed.
  EXPECT_THAT(outcome.snapshots, ::testing::Contains("we go to the park we go to the park now"));
  EXPECT_THAT(outcome.snapshots, ::testing::Contains("we go to the park now how our"));
  EXPECT_THAT(outcome.snapshots, ::testing::Contains("we go to the park now how our you?"));
}

TEST_F(TranscriberTest, SendsTheQueryInOrderWithEitherCredential) {
  struct Case {
    std::string source_lang, api_key, access_token, language, auth_scheme;
  };
  const std::vector<Case> cases = {
      {"Auto-detect", "test-key", "", "multi", "Token"},
      {" multi ", "test-key", "", "multi", "Token"},
      {"de", "wrong", "test-token", "de", "Bearer"},
  };
  // The local cloud, like the real service, takes an access token only under "Bearer".
  cloud_.control("POST", "/keys",
                 {{"provider", "deepgram"}, {"key", "test-token"}, {"kind", "access_token"}});
  cloud_.control("POST", "/transcription/script",
                 json::parse(R"({"utterances": [{"text": "hi", "start": 0.0}]})"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.source_lang);
    auto s = settings();
    s->source_lang = c.source_lang;
    s->deepgram_api_key = c.api_key;
    s->deepgram_access_token = c.access_token;
    s->deepgram_endpointing = "55";
    Outcome outcome = run(s, [](const std::string&) { return true; });
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.snapshots, std::vector<std::string>{"hi"});
    json seen = connections();
    ASSERT_EQ(seen.size(), i + 1);
    json last = seen.back();
    // The order of the query is checked on the URL itself below.
    EXPECT_EQ(last["query"], json({{"model", "nova-3"},
                                   {"encoding", "linear16"},
                                   {"sample_rate", "16000"},
                                   {"channels", "1"},
                                   {"interim_results", "true"},
                                   {"endpointing", "55"},
                                   {"smart_format", "false"},
                                   {"punctuate", "true"},
                                   {"language", c.language}}));
    EXPECT_EQ(ascii_lower(last["auth_scheme"].get<std::string>()), ascii_lower(c.auth_scheme));
  }
}

TEST_F(TranscriberTest, RefusedOrMissingCredentialsEndTheStreamWithTheirText) {
  auto refused = settings();
  refused->deepgram_api_key = "not-a-key";
  Outcome outcome = run(refused);
  EXPECT_THAT(outcome.error, StartsWith("Deepgram connection failed: "));
  EXPECT_THAT(outcome.error, HasSubstr("HTTP 401"));
  EXPECT_THAT(outcome.error, ::testing::Not(HasSubstr("not-a-key")));

  auto missing = settings();
  missing->deepgram_api_key.clear();
  EXPECT_EQ(run(missing).error, "DEEPGRAM_API_KEY or DEEPGRAM_ACCESS_TOKEN is missing");
}

TEST_F(TranscriberTest, BrokenStreamsEndWithAnError) {
  struct Case {
    json fault;
    std::string error;
  };
  const std::vector<Case> cases = {
      {json::parse(R"({"prefix": "/deepgram", "kind": "ws_malformed", "text": "{\"type\": \"Res",
                       "after_seconds": 0.3})"),
       "Deepgram sent a message that is not valid JSON"},
      {json::parse(R"({"prefix": "/deepgram", "kind": "ws_close", "code": 1011,
                       "reason": "NET-0001", "after_seconds": 0.3})"),
       "Deepgram closed the connection: code 1011 (NET-0001)"},
      {json::parse(R"({"prefix": "/deepgram", "kind": "ws_drop", "after_seconds": 0.3})"),
       "Deepgram connection failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    cloud_.control("POST", "/faults", c.fault);
    Outcome outcome = run(settings());
    EXPECT_THAT(outcome.error, StartsWith(c.error));
    EXPECT_FALSE(outcome.ended);
  }
}

TEST_F(TranscriberTest, NormalCloseEndsWithoutAnError) {
  cloud_.control("POST", "/faults", json::parse(R"({"prefix": "/deepgram", "kind": "ws_close",
                                                    "code": 1000, "after_seconds": 0.3})"));
  Outcome outcome = run(settings());
  EXPECT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.ended);
}

TEST_F(TranscriberTest, StopWhileAResultIsInFlightEndsAtOnce) {
  // After the first result every server message is held back for 5 s; stop comes while the
  // next one is on its way.
  cloud_.control("POST", "/transcription/script",
                 json::parse(R"({"utterances": [{"text": "hello", "start": 0.0},
                                                 {"text": "world", "start": 0.6}]})"));
  auto s = settings();
  auto mic = MicStream::open(s);
  ASSERT_TRUE(mic) << mic.error();
  ASSERT_TRUE((*mic)->start());
  asio::io_context io;
  DeepgramTranscriber transcriber(s, **mic, io.get_executor());
  Outcome outcome;
  std::chrono::steady_clock::time_point stopped_at;
  std::thread stopper;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto first = co_await transcriber.next_snapshot();
        EXPECT_TRUE(first && first.value());
        cloud_.control("POST", "/latency", json::parse(R"({"prefix": "/deepgram", "ms": 5000})"));
        stopper = std::thread([&] {
          std::this_thread::sleep_for(1s);
          stopped_at = std::chrono::steady_clock::now();
          transcriber.stop();
        });
        // Results the service sent before the hold took effect still arrive first; the read
        // that matters is the one that ends the stream.
        for (;;) {
          auto item = co_await transcriber.next_snapshot();
          if (!item) {
            outcome.error = item.error();
            break;
          }
          if (!item.value()) {
            outcome.ended = true;
            break;
          }
        }
        outcome.stop_to_end = std::chrono::steady_clock::now() - stopped_at;
        // Reads after the end give the end again.
        auto again = co_await transcriber.next_snapshot();
        EXPECT_TRUE(again && !again.value());
      },
      asio::detached);
  io.run_for(kRunLimit);
  if (stopper.joinable()) stopper.join();
  (*mic)->stop();
  EXPECT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.ended);
  // Well before the held-back message would have come (a bound, not a timing budget).
  EXPECT_LT(outcome.stop_to_end, 3s);
}

TEST(DeepgramListenUrlTest, BuildsTheQueryFromTheSettings) {
  Settings s;
  s.deepgram_api_url = "wss://api.deepgram.com/";
  s.deepgram_model = "nova 3";
  s.sample_rate = 44100;
  s.source_lang = "zh-CN&x";
  EXPECT_EQ(deepgram_listen_url(s),
            "wss://api.deepgram.com/v1/listen?model=nova+3&encoding=linear16&sample_rate=44100"
            "&channels=1&interim_results=true&endpointing=300&smart_format=false&punctuate=true"
            "&language=zh-CN%26x");
}

}  // namespace
}  // namespace talvane::engine
