/*
 * Exercises a running LocalCloud over real HTTP and raw sockets. Each fixture test sets state
 * through the /control API (faults, latency, scripts, settings, keys), calls the emulated provider
 * routes with httplib, and checks the status, the body and what /control/requests recorded. The
 * helpers build the bodies and headers the provider services expect. The last test starts its own
 * cloud with a translator passed in through the options, to check that it replaces the scripted
 * one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "tools/localcloud/end_to_end/local_cloud_fixture.h"
#include "tools/localcloud/end_to_end/raw_socket.h"

namespace talvane::localcloud {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The prompt ends with the NEW_CHUNK header, so responses_body appends the chunk right after it.
// The recorded input is therefore this prompt plus the chunk.
const char* const kInterpreterPrompt =
    "You are a live simultaneous interpreter from Spanish into English.\n"
    "Do not summarize. Do not explain. Return only the translation.\n\n"
    "SOURCE_CONTEXT:\n(none)\n\nPREVIOUS_TRANSLATION:\n(none)\n\nNEW_CHUNK:\n";

httplib::Headers bearer(const std::string& key) {
  return {{"Authorization", "Bearer " + key}};
}

std::string responses_body(const std::string& chunk) {
  return json{{"model", "gpt-4.1-nano"}, {"input", kInterpreterPrompt + chunk}}.dump();
}

// Concatenates the text of every output_text part across all output items, so an answer split into
// parts compares as one string.
std::string output_text(const std::string& body) {
  auto response = json::parse(body);
  std::string text;
  for (const auto& item : response["output"]) {
    for (const auto& part : item["content"]) {
      if (part["type"] == "output_text") text += part["text"].get<std::string>();
    }
  }
  return text;
}

// A valid request for the bytes endpoint. The checks test refusals by changing one field of it at
// a time.
json cartesia_request(const std::string& text, const std::string& encoding = "pcm_f32le") {
  return {{"model_id", "sonic-3.5"},
          {"transcript", text},
          {"voice", {{"mode", "id"}, {"id", "voice-1"}}},
          {"output_format", {{"container", "raw"}, {"encoding", encoding}, {"sample_rate", 24000}}},
          {"language", "es"},
          {"save", false}};
}

httplib::Headers cartesia_headers(const std::string& key = kTestKey) {
  return {{"Authorization", "Bearer " + key},
          {"Cartesia-Version", "2025-04-16"},
          {"Accept", "application/octet-stream"}};
}

TEST_F(LocalCloudTest, ARegisteredServiceSeesItsPathBelowThePrefixAndTheRouterFaults) {
  auto c = client();
  // The service sees the query with %20 decoded to a space and the path with the /dummy prefix
  // removed.
  auto result = c.Post("/dummy/api/thing?x=1&name=a%20b", "payload", "text/plain");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  auto seen = json::parse(result->body);
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["path"], "/api/thing");
  EXPECT_EQ(seen["query"]["name"], "a b");
  EXPECT_EQ(seen["body"], "payload");

  // The fault answers two calls under /dummy/api with 503 and "down", then expires, so the third
  // call reaches the service.
  control("/control/faults",
          {{"prefix", "/dummy/api"}, {"status", 503}, {"body", "down"}, {"times", 2}});
  for (int i = 0; i < 2; ++i) {
    auto faulted = c.Get("/dummy/api/thing");
    ASSERT_TRUE(faulted);
    EXPECT_EQ(faulted->status, 503);
    EXPECT_EQ(faulted->body, "down");
  }
  EXPECT_EQ(c.Get("/dummy/api/thing")->status, 200);
  EXPECT_EQ(c.Get("/elsewhere")->status, 404);

  auto recorded = control_get("/control/requests?prefix=/dummy");
  // Four calls are recorded: the POST, the two faulted GETs and the one that got through, so
  // faulted calls are recorded too. /elsewhere lies outside the /dummy prefix and is not listed.
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[0]["path"], "/dummy/api/thing");
  EXPECT_EQ(recorded[0]["body"], "payload");
  EXPECT_EQ(recorded[0]["headers"]["content-type"], "text/plain");
}

TEST_F(LocalCloudTest, BrowsersMayCallFromAnotherOrigin) {
  auto c = client();
  // The preflight is answered 204 and echoes the asked origin and headers back.
  auto preflight = c.Options("/dummy/x", {{"Origin", "http://localhost:5173"},
                                          {"Access-Control-Request-Method", "POST"},
                                          {"Access-Control-Request-Headers", "authorization"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "authorization");
  auto call = c.Get("/dummy/x", {{"Origin", "http://localhost:5173"}});
  ASSERT_TRUE(call);
  EXPECT_EQ(call->get_header_value("Access-Control-Allow-Origin"), "http://localhost:5173");
  // Only the GET is recorded; the OPTIONS preflight is not.
  EXPECT_TRUE(control_get("/control/requests?prefix=/dummy").size() == 1u);  // no preflight
}

TEST_F(LocalCloudTest, LanguageModelAnswersFromTheScriptAndRecordsThePrompt) {
  // The script maps an exact chunk to its answer. A chunk missing from it is answered with
  // "[English] " plus the chunk, as the second call shows.
  control("/control/translation/script", {{"mapping", {{"hola a todos", "hello everyone"}}}});
  auto c = client();
  auto mapped = c.Post("/openai/v1/responses", bearer(kTestKey), responses_body("hola a todos"),
                       "application/json");
  ASSERT_TRUE(mapped);
  ASSERT_EQ(mapped->status, 200) << mapped->body;
  EXPECT_EQ(output_text(mapped->body), "hello everyone");
  EXPECT_EQ(json::parse(mapped->body)["status"], "completed");

  // A credential issued by the hosted service works like the static key.
  std::string issued = cloud_->credentials().issue(Provider::OpenAI, std::chrono::seconds(60));
  auto transformed = c.Post("/openai/v1/responses", bearer(issued), responses_body("buenos días"),
                            "application/json");
  ASSERT_TRUE(transformed);
  EXPECT_EQ(output_text(transformed->body), "[English] buenos días");

  auto prompts = control_get("/control/translation/prompts");
  // Both calls are recorded in call order, with model, full input and output.
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0]["model"], "gpt-4.1-nano");
  EXPECT_EQ(prompts[0]["input"], std::string(kInterpreterPrompt) + "hola a todos");
  EXPECT_EQ(prompts[1]["output"], "[English] buenos días");
}

TEST_F(LocalCloudTest, LanguageModelRefusesBadKeysAndBadRequestsLikeTheRealApi) {
  std::string deepgram_only =
      cloud_->credentials().issue(Provider::Deepgram, std::chrono::seconds(60));
  struct Case {
    httplib::Headers headers;
    std::string body;
    int status;
    const char* message_part;
  };
  // The Bearer scheme is the only one accepted: the right key under "Token" is refused like a
  // wrong key. A key issued for another provider is refused too.
  const Case cases[] = {
      {{}, responses_body("x"), 401, "didn't provide an API key"},
      {bearer("wrong"), responses_body("x"), 401, "Incorrect API key"},
      {bearer(deepgram_only), responses_body("x"), 401, "Incorrect API key"},
      {{{"Authorization", "Token test-key"}}, responses_body("x"), 401, "Incorrect API key"},
      {bearer(kTestKey), "{not json", 400, "could not parse the JSON body"},
      {bearer(kTestKey), R"({"input": "x"})", 400, "'model'"},
      {bearer(kTestKey), R"({"model": "m"})", 400, "'input'"},
      {bearer(kTestKey), R"({"model": "m", "input": 5})", 400, "'input'"},
  };
  auto c = client();
  for (const auto& test : cases) {
    auto result = c.Post("/openai/v1/responses", test.headers, test.body, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, test.status) << test.body;
    auto error = json::parse(result->body)["error"];
    // Each case checks only a fragment of the message, such as the quoted name of the missing or
    // mistyped field.
    EXPECT_NE(error["message"].get<std::string>().find(test.message_part), std::string::npos)
        << result->body;
  }
  // Other paths under /openai answer 404, even with a valid key.
  EXPECT_EQ(c.Get("/openai/v1/models", bearer(kTestKey))->status, 404);
  // None of the refused calls is recorded as a prompt.
  EXPECT_TRUE(control_get("/control/translation/prompts").empty());
}

TEST_F(LocalCloudTest, LanguageModelFaultsAndDelaysApplyBeforeTheService) {
  // No "times" is given, and the second call succeeds, so this fault applies to one call.
  control("/control/faults", {{"prefix", "/openai/v1/responses"},
                              {"status", 429},
                              {"body", {{"error", {{"message", "Rate limit reached"}}}}}});
  control("/control/latency", {{"prefix", "/openai"}, {"ms", 300}});
  auto c = client();
  auto start = Clock::now();
  auto limited =
      c.Post("/openai/v1/responses", bearer(kTestKey), responses_body("uno"), "application/json");
  ASSERT_TRUE(limited);
  // The delay applies before the fault's answer, so even the faulted call takes at least 300 ms.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(json::parse(limited->body)["error"]["message"], "Rate limit reached");
  auto next =
      c.Post("/openai/v1/responses", bearer(kTestKey), responses_body("uno"), "application/json");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(LocalCloudTest, AStalledCallNeverAnswers) {
  // The stall holds the answer for 5000 ms, far longer than the client's 300 ms read limit, so the
  // client gives up first.
  control("/control/faults", {{"prefix", "/openai"}, {"kind", "stall"}, {"ms", 5000}});
  auto c = client();
  c.set_read_timeout(std::chrono::milliseconds(300));
  auto stalled =
      c.Post("/openai/v1/responses", bearer(kTestKey), responses_body("uno"), "application/json");
  EXPECT_FALSE(stalled);
  // A new client right after the stalled call is served normally.
  auto fresh = client();
  EXPECT_EQ(
      fresh
          .Post("/openai/v1/responses", bearer(kTestKey), responses_body("uno"), "application/json")
          ->status,
      200);
}

TEST_F(LocalCloudTest, CartesiaStreamsFloatAudioInPacedChunks) {
  // With 20 ms chunks sent 1 ms apart, even a short utterance arrives in several pieces, and 50 ms
  // of tone per character fixes its length.
  control("/control/settings",
          {{"stream_chunk_ms", 20}, {"stream_interval_ms", 1}, {"tone_ms_per_char", 50}});
  auto c = client();
  std::string audio;
  int chunks = 0;
  auto result = c.Post("/cartesia/tts/bytes", cartesia_headers(), cartesia_request("hola").dump(),
                       "application/json");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
  EXPECT_EQ(result->get_header_value("Transfer-Encoding"), "chunked");
  // The expected size works out to 19200 bytes: 200 ms of tone at 24 samples a millisecond is 4800
  // samples.
  audio = result->body;
  // 4 characters x 50 ms at 24 kHz, 4 bytes a sample.
  ASSERT_EQ(audio.size(), 4u * 50 * 24 * 4);
  // The tone starts at zero and rises, so the first sample is 0 and the next ones are small
  // positive values.
  float first_samples[3];
  std::memcpy(first_samples, audio.data(), sizeof first_samples);
  EXPECT_EQ(first_samples[0], 0.0f);
  EXPECT_GT(first_samples[1], 0.0f);
  EXPECT_LE(first_samples[2], 0.3f);

  // The body arrives in pieces as it is paced out.
  httplib::Request request;
  request.method = "POST";
  request.path = "/cartesia/tts/bytes";
  request.headers = cartesia_headers();
  request.body = cartesia_request("hola", "pcm_s16le").dump();
  request.set_header("Content-Type", "application/json");
  std::size_t received = 0;
  // Returning true keeps the download going, and counting the calls shows how many pieces arrived.
  request.content_receiver = [&](const char*, std::size_t length, uint64_t, uint64_t) {
    received += length;
    ++chunks;
    return true;
  };
  httplib::Response response;
  httplib::Error error;
  ASSERT_TRUE(c.send(request, response, error));
  // With s16le at 2 bytes a sample, the same 200 ms comes to 9600 bytes, half the float body.
  EXPECT_EQ(received, 4u * 50 * 24 * 2);
  // More than one receiver call shows the body was not delivered in a single piece.
  EXPECT_GE(chunks, 2);

  auto recorded = control_get("/control/requests?prefix=/cartesia");
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["headers"]["cartesia-version"], "2025-04-16");
  // Header names are recorded in lower case, and a JSON body is also kept parsed under "json".
  EXPECT_EQ(recorded[0]["json"]["voice"]["id"], "voice-1");
}

TEST_F(LocalCloudTest, CartesiaChecksKeysVersionsAndTheRequest) {
  // Takes the request by value, so each case changes a copy and good stays valid.
  auto with = [](json request, const char* key, const json& value) {
    request[key] = value;
    return request.dump();
  };
  auto good = cartesia_request("hola");
  httplib::Headers no_version = {{"Authorization", "Bearer test-key"}};
  httplib::Headers old_version = {{"Authorization", "Bearer test-key"},
                                  {"Cartesia-Version", "2020-01-01"}};
  httplib::Headers api_key_header = {{"X-API-Key", "test-key"}, {"Cartesia-Version", "2024-06-10"}};
  struct Case {
    httplib::Headers headers;
    std::string body;
    int status;
  };
  // Each case differs from the valid request in one header or field. The first two show that a
  // Bearer key and an X-API-Key header both work. A missing or too-old Cartesia-Version is 400,
  // while a missing or wrong key is 401.
  const Case cases[] = {
      {cartesia_headers(), good.dump(), 200},
      {api_key_header, good.dump(), 200},
      {cartesia_headers("wrong"), good.dump(), 401},
      {{{"Cartesia-Version", "2025-04-16"}}, good.dump(), 401},
      {no_version, good.dump(), 400},
      {old_version, good.dump(), 400},
      {cartesia_headers(), "[]", 400},
      {cartesia_headers(), with(good, "transcript", ""), 400},
      {cartesia_headers(), with(good, "model_id", 3), 400},
      {cartesia_headers(), with(good, "voice", {{"mode", "embedding"}}), 400},
      {cartesia_headers(), with(good, "output_format", {{"container", "mp3"}}), 400},
      {cartesia_headers(),
       with(good, "output_format",
            {{"container", "raw"}, {"encoding", "pcm_f32le"}, {"sample_rate", 12345}}),
       400},
  };
  auto c = client();
  for (const auto& test : cases) {
    auto result = c.Post("/cartesia/tts/bytes", test.headers, test.body, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, test.status) << test.body;
    if (test.status != 200) {
      // Every refusal here carries an "error" member.
      EXPECT_TRUE(json::parse(result->body).contains("error"));
    }
  }
}

TEST_F(LocalCloudTest, ACutOrStalledStreamStopsAfterTheGivenBytes) {
  // Both faults let exactly 1000 bytes through. A disconnect then drops the connection, while a
  // stall holds it past the 500 ms read limit, so in both cases the send fails with 1000 bytes
  // received.
  const json faults[] = {
      {{"kind", "disconnect"}, {"after_bytes", 1000}},
      // Held far longer than the client waits for a read.
      {{"kind", "stall"}, {"after_bytes", 1000}, {"ms", 20000}},
  };
  for (json fault : faults) {
    // The prefix is added per case, so each pass posts its own fault.
    fault["prefix"] = "/cartesia/tts";
    control("/control/faults", fault);
    auto c = client();
    c.set_read_timeout(std::chrono::milliseconds(500));
    std::size_t received = 0;
    httplib::Request request;
    request.method = "POST";
    request.path = "/cartesia/tts/bytes";
    request.headers = cartesia_headers();
    request.body = cartesia_request("a longer sentence to speak").dump();
    request.set_header("Content-Type", "application/json");
    request.content_receiver = [&](const char*, std::size_t length, uint64_t, uint64_t) {
      received += length;
      return true;
    };
    httplib::Response response;
    httplib::Error error;
    EXPECT_FALSE(c.send(request, response, error)) << fault.dump();
    EXPECT_EQ(received, 1000u) << fault.dump();
  }

  // The fault was for one call only.
  auto whole = client().Post("/cartesia/tts/bytes", cartesia_headers(),
                             cartesia_request("a").dump(), "application/json");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
}

TEST_F(LocalCloudTest, ElevenLabsAnswersWholeAndStreamedSixteenBitAudio) {
  // At 10 ms a character, "hola" is 40 ms, which at pcm_24000 is 40 × 24 samples × 2 bytes = 1920
  // bytes.
  control("/control/settings", {{"tone_ms_per_char", 10}});
  httplib::Headers headers = {{"xi-api-key", kTestKey}, {"Accept", "audio/pcm"}};
  json body = {{"text", "hola"},
               {"model_id", "eleven_flash_v2_5"},
               {"voice_settings",
                {{"stability", 0.55},
                 {"similarity_boost", 0.8},
                 {"style", 0.0},
                 {"use_speaker_boost", true}}}};
  auto c = client();
  auto whole = c.Post("/elevenlabs/v1/text-to-speech/voice-9?output_format=pcm_24000", headers,
                      body.dump(), "application/json");
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200) << whole->body;
  EXPECT_EQ(whole->body.size(), 4u * 10 * 24 * 2);
  // The whole answer carries a Content-Length equal to its body, unlike the chunked stream.
  EXPECT_EQ(whole->get_header_value("Content-Length"), std::to_string(whole->body.size()));

  auto streamed = c.Post("/elevenlabs/v1/text-to-speech/voice-9/stream?output_format=pcm_24000",
                         headers, body.dump(), "application/json");
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->get_header_value("Transfer-Encoding"), "chunked");
  // For the same text and voice, the streamed and whole answers are byte-identical.
  EXPECT_EQ(streamed->body, whole->body);

  struct Case {
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  const std::string tts = "/elevenlabs/v1/text-to-speech/voice-9";
  const Case cases[] = {
      {tts + "?output_format=pcm_24000", {}, body.dump(), 401},
      {tts + "?output_format=pcm_24000", {{"xi-api-key", "nope"}}, body.dump(), 401},
      {tts, headers, body.dump(), 400},  // the default format is mp3
      {tts + "?output_format=mp3_44100_128", headers, body.dump(), 400},
      {tts + "?output_format=pcm_24000", headers, R"({"model_id": "m"})", 422},
      {tts + "?output_format=pcm_24000", headers,
       R"({"text": "a", "voice_settings": {"stability": 2}})", 422},
      {"/elevenlabs/v1/text-to-speech/voice-9/other?output_format=pcm_24000", headers, body.dump(),
       404},
  };
  for (const auto& test : cases) {
    auto result = c.Post(test.path.c_str(), test.headers, test.body, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, test.status) << test.path << " " << test.body;
    // Every refusal, including 401 and 404, has the "detail" form.
    EXPECT_TRUE(json::parse(result->body).contains("detail")) << result->body;
  }
}

TEST_F(LocalCloudTest, VoicesAreDeletedOnceAtEachProvider) {
  auto c = client();
  httplib::Headers cartesia = {{"Authorization", "Bearer test-key"},
                               {"Cartesia-Version", "2025-04-16"}};
  EXPECT_EQ(c.Delete("/cartesia/voices/voice-1", {{"Authorization", "Bearer test-key"}})->status,
            400);  // no version header
  // A voice is deleted once: 204 with no body, then 404 on the second delete. Synthesis with the
  // deleted voice then answers 404 as well.
  EXPECT_EQ(c.Delete("/cartesia/voices/voice-1", cartesia)->status, 204);
  EXPECT_EQ(c.Delete("/cartesia/voices/voice-1", cartesia)->status, 404);
  auto speak = c.Post("/cartesia/tts/bytes", cartesia_headers(), cartesia_request("a").dump(),
                      "application/json");
  EXPECT_EQ(speak->status, 404);

  httplib::Headers eleven = {{"xi-api-key", kTestKey}};
  EXPECT_EQ(c.Delete("/elevenlabs/v1/voices/voice-1", {{"xi-api-key", "bad"}})->status, 401);
  auto deleted = c.Delete("/elevenlabs/v1/voices/voice-1", eleven);
  // This route answers a deletion with 200 and {"status":"ok"}, and answers a second deletion with
  // 404.
  EXPECT_EQ(deleted->status, 200);
  EXPECT_EQ(json::parse(deleted->body)["status"], "ok");
  EXPECT_EQ(c.Delete("/elevenlabs/v1/voices/voice-1", eleven)->status, 404);
}

TEST_F(LocalCloudTest, BadInputToTheEmulatorGetsAClearClientError) {
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    int status;
  };
  // Each case gets a 4xx answer with a JSON {"error": string}: 404 for unknown control paths and
  // 405 for a wrong method on a known one. A fault list is checked as a whole: the second entry's
  // prefix lacks its leading slash, so neither entry is added.
  const Case cases[] = {
      {"POST", "/control/faults", "not json", 400},
      {"POST", "/control/faults", R"({"kind": "nope", "prefix": "/x"})", 400},
      {"POST", "/control/faults", R"([{"prefix": "/x"}, {"prefix": "y"}])", 400},
      {"POST", "/control/transcription/script", "{}", 400},
      {"POST", "/control/translation/script", R"({"transform": 1})", 400},
      {"POST", "/control/settings", R"({"stream_chunk_ms": 0})", 400},
      {"POST", "/control/settings", "[]", 400},
      {"POST", "/control/latency", R"({"prefix": "x", "ms": 1})", 400},
      {"POST", "/control/latency", R"({"prefix": "/x"})", 400},
      {"POST", "/control/keys", R"({"provider": "acme", "key": "k"})", 400},
      {"POST", "/control/keys", R"({"provider": "openai"})", 400},
      {"POST", "/control/keys", R"({"key": "k", "kind": "password"})", 400},
      {"POST", "/control/nothing", "{}", 404},
      {"GET", "/control/nothing", "", 404},
      {"PUT", "/control/reset", "", 405},
  };
  auto c = client();
  for (const auto& test : cases) {
    httplib::Request request;
    request.method = test.method;
    request.path = test.path;
    request.body = test.body;
    auto result = c.send(request);
    ASSERT_TRUE(result) << test.path;
    EXPECT_EQ(result->status, test.status) << test.method << " " << test.path << " " << test.body;
    auto error = json::parse(result->body, nullptr, false);
    EXPECT_TRUE(error.is_object() && error["error"].is_string()) << result->body;
  }
  // A fault list with one bad entry adds none of them.
  EXPECT_TRUE(control_get("/control/faults")["faults"].empty());

  // A request that is not HTTP gets a 400 answer rather than a dropped connection.
  std::string garbage = raw_exchange(cloud_->port(), "NOT HTTP AT ALL\r\n\r\n");
  EXPECT_TRUE(garbage.starts_with("HTTP/1.1 400")) << garbage;
  // A Content-Length of 900000000 is refused with 413 from the head alone, before any body is
  // sent. The health check afterwards shows the server still serves.
  std::string huge =
      raw_exchange(cloud_->port(),
                   "POST /dummy HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 900000000"
                   "\r\n\r\n");
  EXPECT_TRUE(huge.starts_with("HTTP/1.1 413")) << huge;
  EXPECT_EQ(client().Get("/health")->status, 200);  // still serving
}

TEST_F(LocalCloudTest, AClientWaitingForContinueIsToldToGoOn) {
  // Speaks HTTP by hand so the test can wait for the interim 100 Continue before sending the
  // 4-byte body.
  int fd = connect_loopback(cloud_->port());
  ASSERT_GE(fd, 0);
  std::string head =
      "POST /dummy/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n"
      "Expect: 100-continue\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE(send_all(fd, head));
  char buffer[4096];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(std::string(buffer, n).starts_with("HTTP/1.1 100 Continue"));
  // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE in the test process. Reading to end of
  // stream afterwards works because the request asked for Connection: close.
  ASSERT_EQ(::send(fd, "body", 4, MSG_NOSIGNAL), 4);
  std::string answer;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
  ::close(fd);
  EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("body":"body")"), std::string::npos) << answer;
}

// The answer to HEAD is the GET's head with no body: a body would be read by the client as the
// start of the next answer on the same connection.
TEST_F(LocalCloudTest, AHeadRequestGetsTheHeadOfTheGetAndTheConnectionStaysInStep) {
  struct Case {
    const char* target;
    const char* get_answer_start;
  };
  const Case cases[] = {
      {"/health", "HTTP/1.1 200"},
      {"/dummy/x", "HTTP/1.1 200"},
      {"/nothing/here", "HTTP/1.1 404"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.target);
    int fd = connect_loopback(cloud_->port());
    ASSERT_GE(fd, 0);
    const std::string host = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ASSERT_TRUE(send_all(fd, std::string("HEAD ") + test.target + host + "\r\n"));
    std::string answers;
    char buffer[4096];
    ssize_t n;
    // Reading stops at the first blank line. Any body sent after the HEAD answer would sit ahead
    // of the GET answer and break the split below.
    while (answers.find("\r\n\r\n") == std::string::npos &&
           (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      answers.append(buffer, n);
    }
    ASSERT_TRUE(
        send_all(fd, std::string("GET ") + test.target + host + "Connection: close\r\n\r\n"));
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answers.append(buffer, n);
    ::close(fd);

    const std::size_t head_end = answers.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << answers;
    const std::string head = answers.substr(0, head_end);
    // Everything after the first blank line is taken as the GET answer, which holds only if HEAD
    // sent no body.
    const std::string get = answers.substr(head_end + 4);
    EXPECT_TRUE(head.starts_with(test.get_answer_start)) << head;
    EXPECT_TRUE(get.starts_with(test.get_answer_start)) << answers;
    // The HEAD answer's length is that of the GET's body (the dummy service's echo differs only
    // by the method's name).
    const std::size_t get_body = get.find("\r\n\r\n");
    ASSERT_NE(get_body, std::string::npos) << get;
    std::size_t head_length = 0;
    const auto at = head.find("Content-Length: ");
    ASSERT_NE(at, std::string::npos) << head;
    head_length = std::stoul(head.substr(at + 16));
    const std::size_t get_length = get.size() - get_body - 4;
    // The dummy echoes the method, and "HEAD" has one more character than "GET". Its
    // Content-Length is therefore the GET body's length plus 1, while the other targets match
    // exactly.
    EXPECT_EQ(head_length,
              std::string_view(test.target) == "/dummy/x" ? get_length + 1 : get_length);
  }
}

TEST_F(LocalCloudTest, ResetReturnsToTheStartState) {
  // Changes three kinds of state (an extra key, a ten-call fault and an upper-case transform) so
  // that reset can be checked against each.
  control("/control/keys", {{"provider", "openai"}, {"key", "extra"}});
  control("/control/faults", {{"prefix", "/openai"}, {"status", 500}, {"times", 10}});
  control("/control/translation/script", {{"transform", "upper"}});
  int hooks = 0;
  // The hook runs on /control/reset, and the counter shows it ran exactly once.
  cloud_->add_reset_hook([&hooks] { ++hooks; });
  control("/control/reset", json::object());
  EXPECT_EQ(hooks, 1);

  auto c = client();
  // The key added through /control/keys no longer works after reset.
  EXPECT_EQ(c.Post("/openai/v1/responses", bearer("extra"), responses_body("a"), "application/json")
                ->status,
            401);
  auto normal =
      c.Post("/openai/v1/responses", bearer(kTestKey), responses_body("a"), "application/json");
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->status, 200);
  // The 200 shows the fault is gone, and the "[English] " prefix shows the transform is gone.
  EXPECT_EQ(output_text(normal->body), "[English] a");
  // Only the two calls made since reset are listed.
  EXPECT_EQ(control_get("/control/requests").size(), 2u);
}

}  // namespace
}  // namespace talvane::localcloud

namespace talvane::localcloud {
namespace {

// A stand-in for a local engine behind the language model.
class EngineTranslator final : public Translator {
 public:
  Result<std::string> translate(const TranslationRequest& request) override {
    // Fails for the text "fail", so the test can see an engine error come back as a 500 carrying
    // its message.
    if (request.text == "fail") return Error{"engine down"};
    // Folds the source and target languages into the answer, so the test can see what the service
    // passed to the engine.
    return "engine(" + request.source_language + "->" + request.target_language +
           "): " + request.text;
  }
};

TEST(LocalCloudEngines, AnotherEngineServesTheProviderInPlaceOfTheScriptedOne) {
  LocalCloudOptions options;
  // This key is valid for OpenAI only.
  options.provider_keys.emplace_back(Provider::OpenAI, kTestKey);
  // The translator given in the options answers in place of the scripted one, so no script is set.
  options.translator = std::make_shared<EngineTranslator>();
  LocalCloud cloud(options);
  ASSERT_TRUE(cloud.start().ok());
  httplib::Client c("127.0.0.1", cloud.port());
  c.set_read_timeout(std::chrono::seconds(10));
  auto answered =
      c.Post("/openai/v1/responses", bearer(kTestKey), responses_body("hola"), "application/json");
  ASSERT_TRUE(answered);
  // The expected text shows the service passed Spanish as the source and English as the target.
  EXPECT_EQ(output_text(answered->body), "engine(Spanish->English): hola");
  auto failed =
      c.Post("/openai/v1/responses", bearer(kTestKey), responses_body("fail"), "application/json");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_NE(failed->body.find("engine down"), std::string::npos);
}

}  // namespace
}  // namespace talvane::localcloud
