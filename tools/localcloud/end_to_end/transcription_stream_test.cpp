/*
 * These are end-to-end tests of the emulated Deepgram listen websocket on a running LocalCloud.
 * The fixture scripts two utterances through the control API. Tests connect with ListenClient,
 * send some seconds of audio and read Results messages in order, then check what the control
 * endpoints recorded. refused_upgrade sends the handshake as plain HTTP, because the websocket
 * client cannot show the body of a refused upgrade. The cases cover streaming, Finalize, refusals
 * at the handshake, the idle limit, scripted faults and added latency.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <thread>

#include "tools/localcloud/end_to_end/listen_client.h"
#include "tools/localcloud/end_to_end/local_cloud_fixture.h"

namespace talvane::localcloud {
namespace {

using boost::system::error_code;
using nlohmann::json;

// The query the product's transcriber sends, at 16 kHz.
const char* const kListenTarget =
    "/deepgram/v1/listen?model=nova-3&encoding=linear16&sample_rate=16000&channels=1"
    "&interim_results=true&endpointing=300&smart_format=false&punctuate=true&language=multi";

// An upgrade request sent as plain HTTP, to see the status and body of a refusal (the websocket
// client does not keep the body of a declined upgrade).
std::pair<int, std::string> refused_upgrade(int port, const std::string& target,
                                            const std::string& authorization) {
  // The handshake headers are sent by hand with a fixed Sec-WebSocket-Key, so a refusal comes back
  // as an ordinary HTTP answer whose status and body can be read.
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(10));
  httplib::Headers headers = {{"Connection", "Upgrade"},
                              {"Upgrade", "websocket"},
                              {"Sec-WebSocket-Version", "13"},
                              {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  if (!authorization.empty()) headers.emplace("Authorization", authorization);
  auto result = client.Get(target.c_str(), headers);
  // When there is no answer at all, the status is -1 and the body is empty.
  if (!result) return {-1, ""};
  return {result->status, result->body};
}

std::string transcript(const json& message) {
  // Reads the transcript of the first alternative in a Results message.
  return message["channel"]["alternatives"][0]["transcript"].get<std::string>();
}

class DeepgramListenTest : public LocalCloudTest {
 protected:
  void SetUp() override {
    LocalCloudTest::SetUp();
    // Each word takes 0.2 s from its utterance's start. "Hello" ends at 0.1 + 0.2 = 0.3 s,
    // "there," at 0.5 s and "friend." at 0.7 s. The second utterance starts at 1.5 s and ends at
    // 2.1 s.
    control("/control/transcription/script",
            {{"utterances",
              {{{"text", "Hello there, friend."}, {"start", 0.1}, {"word_seconds", 0.2}},
               {{"text", "How are you?"}, {"start", 1.5}, {"word_seconds", 0.2}}}}});
  }
};

TEST_F(DeepgramListenTest, StreamsInterimAndFinalResultsAsTheAudioArrives) {
  ListenClient client;
  ASSERT_EQ(client.connect(cloud_->port(), kListenTarget, "Token test-key"), 101);
  // Three seconds of audio covers both utterances, which end at 2.1 s.
  client.send_audio(3.0);

  // Each word brings an interim result, and each utterance then ends with a final result that
  // repeats its full text. That makes 8 messages in all, matching results_sent below.
  const std::vector<std::pair<bool, std::string>> expected = {{false, "Hello"},
                                                              {false, "Hello there,"},
                                                              {false, "Hello there, friend."},
                                                              {true, "Hello there, friend."},
                                                              {false, "How"},
                                                              {false, "How are"},
                                                              {false, "How are you?"},
                                                              {true, "How are you?"}};
  for (const auto& [is_final, text] : expected) {
    json message = client.read_json();
    ASSERT_TRUE(message.is_object()) << "waiting for " << text;
    EXPECT_EQ(message["type"], "Results");
    EXPECT_EQ(message["is_final"], is_final) << text;
    EXPECT_EQ(transcript(message), text);
    if (is_final) {
      EXPECT_EQ(message["speech_final"], true);
    }
  }

  // The KeepAlive is recorded as a text message. CloseStream brings a Metadata message with the
  // audio's duration, followed by a close with code 1000.
  client.send_text(R"({"type": "KeepAlive"})");
  client.send_text(R"({"type": "CloseStream"})");
  json metadata = client.read_json();
  ASSERT_TRUE(metadata.is_object());
  EXPECT_EQ(metadata["type"], "Metadata");
  EXPECT_DOUBLE_EQ(metadata["duration"].get<double>(), 3.0);
  EXPECT_FALSE(client.read());
  EXPECT_TRUE(client.closed_cleanly());
  EXPECT_EQ(client.close_code(), 1000);

  json connections = control_get("/control/transcription/connections");
  ASSERT_EQ(connections.size(), 1u);
  // 3 s × 16000 samples × 2 bytes of linear16 = 96000 bytes.
  EXPECT_EQ(connections[0]["audio_bytes"], 3 * 32000);
  EXPECT_EQ(connections[0]["auth_scheme"], "token");
  EXPECT_EQ(connections[0]["query"]["language"], "multi");
  EXPECT_EQ(connections[0]["results_sent"], 8);
  EXPECT_EQ(connections[0]["text_messages"][0], R"({"type": "KeepAlive"})");
}

TEST_F(DeepgramListenTest, FinalizeForcesOutTheWordsHeardSoFar) {
  // This access token is issued for Deepgram, so it is valid only with the "Bearer" scheme.
  std::string token = cloud_->credentials().issue(Provider::Deepgram, std::chrono::seconds(60),
                                                  CredentialKind::AccessToken);
  ListenClient client;
  ASSERT_EQ(client.connect(cloud_->port(), kListenTarget, "Bearer " + token), 101);
  client.send_audio(0.5);  // "Hello" and "there," heard
  ASSERT_EQ(transcript(client.read_json()), "Hello");
  ASSERT_EQ(transcript(client.read_json()), "Hello there,");
  // At this point 0.5 s has been heard, so the forced final result holds "Hello there,", and
  // "friend." never appears.
  client.send_text(R"({"type": "Finalize"})");
  json forced = client.read_json();
  EXPECT_EQ(forced["is_final"], true);
  EXPECT_EQ(forced["from_finalize"], true);
  EXPECT_EQ(transcript(forced), "Hello there,");
}

TEST_F(DeepgramListenTest, RefusesBadCredentialsAndQueriesAtTheHandshake) {
  std::string openai_key = cloud_->credentials().issue(Provider::OpenAI, std::chrono::seconds(60));
  std::string expired = cloud_->credentials().issue(Provider::Deepgram, std::chrono::seconds(0),
                                                    CredentialKind::AccessToken);
  // The real service takes an API key only as "Token" and an access token only as "Bearer".
  std::string access_token = cloud_->credentials().issue(
      Provider::Deepgram, std::chrono::seconds(60), CredentialKind::AccessToken);
  std::string issued_key =
      cloud_->credentials().issue(Provider::Deepgram, std::chrono::seconds(60));
  std::string good_query = kListenTarget;
  struct Case {
    std::string target;
    std::string authorization;
    int status;
    const char* err_code;
  };
  // Refused credentials cover a missing header, a wrong key, the wrong scheme, another provider's
  // key, an expired token, and a key or token under the other's scheme. A query without
  // sample_rate or with mulaw gives 400, and v2 gives 404.
  const Case cases[] = {
      {good_query, "", 401, "INVALID_AUTH"},
      {good_query, "Token wrong", 401, "INVALID_AUTH"},
      {good_query, "Basic test-key", 401, "INVALID_AUTH"},
      {good_query, "Bearer " + openai_key, 401, "INVALID_AUTH"},
      {good_query, "Bearer " + expired, 401, "INVALID_AUTH"},
      {good_query, "Bearer test-key", 401, "INVALID_AUTH"},
      {good_query, "Bearer " + issued_key, 401, "INVALID_AUTH"},
      {good_query, "Token " + access_token, 401, "INVALID_AUTH"},
      {"/deepgram/v1/listen?encoding=linear16", "Token test-key", 400, "Bad Request"},
      {"/deepgram/v1/listen?encoding=mulaw&sample_rate=8000", "Token test-key", 400, "Bad Request"},
      {"/deepgram/v2/listen?encoding=linear16&sample_rate=16000", "Token test-key", 404,
       "Not Found"},
  };
  for (const auto& test : cases) {
    auto [status, body] = refused_upgrade(cloud_->port(), test.target, test.authorization);
    EXPECT_EQ(status, test.status) << test.target << " " << test.authorization;
    auto error = json::parse(body, nullptr, false);
    ASSERT_TRUE(error.is_object()) << body;
    EXPECT_EQ(error["err_code"], test.err_code) << body;
    ListenClient client;
    // ListenClient::connect gives -1 when the handshake is refused.
    EXPECT_EQ(client.connect(cloud_->port(), test.target, test.authorization), -1);
  }
}

TEST_F(DeepgramListenTest, KeepAliveHoldsAnIdleStreamOpenAndSilenceClosesIt) {
  // The idle limit is cut to 1 s, shorter than the 1.5 s of keep-alives below.
  control("/control/settings", {{"deepgram_idle_timeout_ms", 1000}});
  ListenClient client;
  ASSERT_EQ(client.connect(cloud_->port(), kListenTarget, "Token test-key"), 101);
  // Keep-alives every 100 ms for 1.5 s: longer than the idle limit.
  for (int i = 0; i < 15; ++i) {
    client.send_text(R"({"type": "KeepAlive"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // With 0.3 s of audio, "Hello" (ending at 0.3 s) is the first word to arrive.
  client.send_audio(0.3);
  json message = client.read_json();
  ASSERT_TRUE(message.is_object()) << "the stream was closed while kept alive";
  EXPECT_EQ(transcript(message), "Hello");

  // Now silence: the service closes the stream.
  EXPECT_FALSE(client.read(std::chrono::seconds(20)));
  EXPECT_FALSE(client.timed_out());
  EXPECT_EQ(client.close_code(), 1011);
  EXPECT_EQ(client.close_reason(), "NET-0001");
}

TEST_F(DeepgramListenTest, ScriptedStreamFaultsHappenAtTheirPointInTheAudio) {
  struct Case {
    json fault;
    int handshake_status;
    const char* expect;  // "close", "drop", "malformed", "stall"
  };
  const Case cases[] = {
      {{{"kind", "ws_close"}, {"code", 4001}, {"reason", "go away"}, {"after_seconds", 0.35}},
       101,
       "close"},
      {{{"kind", "ws_drop"}, {"after_seconds", 0.35}}, 101, "drop"},
      {{{"kind", "ws_malformed"}, {"after_seconds", 0.35}}, 101, "malformed"},
      {{{"kind", "ws_stall"}, {"after_seconds", 0.35}}, 101, "stall"},
      {{{"status", 503}, {"body", R"({"err_code": "BUSY"})"}}, 503, ""},
  };
  for (const auto& test : cases) {
    json fault = test.fault;
    // Each fault is limited to the listen path.
    fault["prefix"] = "/deepgram/v1/listen";
    control("/control/faults", fault);
    // A fault without a kind is answered at the handshake with its status and body.
    if (test.handshake_status != 101) {
      auto [status, body] = refused_upgrade(cloud_->port(), kListenTarget, "Token test-key");
      EXPECT_EQ(status, test.handshake_status);
      EXPECT_EQ(body, R"({"err_code": "BUSY"})");
      continue;
    }
    ListenClient client;
    ASSERT_EQ(client.connect(cloud_->port(), kListenTarget, "Token test-key"), 101) << fault.dump();
    // With 0.5 s of audio and the fault at 0.35 s, "Hello" (0.3 s) arrives, but "there," (0.5 s)
    // does not.
    client.send_audio(0.5);
    // The first word ends at 0.3 s, before the fault's point.
    ASSERT_EQ(transcript(client.read_json()), "Hello") << fault.dump();
    std::string expect = test.expect;
    if (expect == "stall") {
      // Silent but open: the read only ends by the client's own timeout.
      EXPECT_FALSE(client.read(std::chrono::milliseconds(700)));
      EXPECT_TRUE(client.timed_out());
      continue;
    }
    auto next = client.read();
    if (expect == "malformed") {
      ASSERT_TRUE(next);
      EXPECT_TRUE(json::parse(*next, nullptr, false).is_discarded()) << *next;
      continue;
    }
    // Close and drop both end the read. Only the close is clean and carries the scripted code and
    // reason.
    EXPECT_FALSE(next) << *next;
    EXPECT_FALSE(client.timed_out());
    if (expect == "close") {
      EXPECT_TRUE(client.closed_cleanly());
      EXPECT_EQ(client.close_code(), 4001);
      EXPECT_EQ(client.close_reason(), "go away");
    } else {
      EXPECT_FALSE(client.closed_cleanly());
    }
  }
  // The test requires that no fault is left once every case has run.
  EXPECT_TRUE(control_get("/control/faults")["faults"].empty());
}

TEST_F(DeepgramListenTest, ResultsWaitOutTheConfiguredDelayInOrder) {
  // Every /deepgram answer waits an extra 200 ms.
  control("/control/latency", {{"prefix", "/deepgram"}, {"ms", 200}});
  ListenClient client;
  ASSERT_EQ(client.connect(cloud_->port(), kListenTarget, "Token test-key"), 101);
  auto start = std::chrono::steady_clock::now();
  client.send_audio(0.5);
  EXPECT_EQ(transcript(client.read_json()), "Hello");
  // The first result cannot arrive earlier than 200 ms after the audio is sent, and the second
  // follows it in order.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(transcript(client.read_json()), "Hello there,");
}

}  // namespace
}  // namespace talvane::localcloud
