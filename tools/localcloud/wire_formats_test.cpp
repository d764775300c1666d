/*
 * Tests the wire-level pieces the emulated services share: the listen query parser and its results
 * message, fault parsing, fault plan matching and latency lookup. It also covers prefix routing,
 * request-target parsing and CORS preflight answers. Each bad-input table changes one thing from a
 * valid baseline, so a failing row points at that one value.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "tools/localcloud/deepgram_listen.h"
#include "tools/localcloud/fault_plan.h"
#include "tools/localcloud/http_target.h"
#include "tools/localcloud/service_router.h"

namespace talvane::localcloud {
namespace {

using nlohmann::json;

// The query the product's transcriber sends.
std::map<std::string, std::string> product_query() {
  // The baseline every bad case starts from: 48 kHz mono linear16 with interim results and 300 ms
  // endpointing.
  return {{"model", "nova-3"},       {"encoding", "linear16"},    {"sample_rate", "48000"},
          {"channels", "1"},         {"interim_results", "true"}, {"endpointing", "300"},
          {"smart_format", "false"}, {"punctuate", "true"},       {"language", "multi"}};
}

TEST(ListenQuery, AcceptsTheProductQueryAndRefusesBadValues) {
  // ok() and error() let the assertion print why parsing failed.
  auto options = parse_listen_query(product_query());
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->format.sample_rate, 48000);
  EXPECT_EQ(options->format.channels, 1);
  EXPECT_EQ(options->format.endpointing_ms, 300);
  EXPECT_EQ(options->format.language, "multi");
  EXPECT_EQ(options->format.model, "nova-3");
  EXPECT_TRUE(options->interim_results);
  EXPECT_TRUE(options->punctuate);
  EXPECT_FALSE(options->smart_format);

  auto off = product_query();
  off["endpointing"] = "false";
  // endpointing "false" is expected to come out as -1, apart from any millisecond value.
  EXPECT_EQ(parse_listen_query(off)->format.endpointing_ms, -1);

  struct Case {
    const char* name;
    const char* value;  // nullptr: leave the parameter out
  };
  // nullptr rows remove the parameter, which shows that encoding and sample_rate are required. The
  // boolean rows show that only the literal words count: "yes" and "1" are refused.
  const Case bad[] = {{"encoding", "opus"},       {"encoding", nullptr},  {"sample_rate", nullptr},
                      {"sample_rate", "16k"},     {"sample_rate", "100"}, {"channels", "0"},
                      {"interim_results", "yes"}, {"endpointing", "-5"},  {"punctuate", "1"}};
  for (const auto& c : bad) {
    auto query = product_query();
    if (c.value) {
      query[c.name] = c.value;
    } else {
      query.erase(c.name);
    }
    EXPECT_FALSE(parse_listen_query(query).ok()) << c.name << "=" << (c.value ? c.value : "-");
  }
}

TEST(ResultsMessage, CarriesWordsTimesAndPunctuationOnlyWhenAsked) {
  TranscriptUpdate update;
  update.is_final = true;
  update.speech_final = true;
  update.start = 0.1;
  update.duration = 0.6;
  // Each word lists its plain form, punctuated form, start, end and a fifth value. No transcript
  // is set, so the transcript comes from these words.
  update.words = {{"hello", "Hello,", 0.1, 0.4, 0.9}, {"there", "there.", 0.45, 0.7, 0.8}};
  ListenOptions options;
  options.punctuate = true;
  json message = results_message(update, options, "id-1");
  EXPECT_EQ(message["type"], "Results");
  EXPECT_EQ(message["is_final"], true);
  EXPECT_EQ(message["speech_final"], true);
  const auto& alternative = message["channel"]["alternatives"][0];
  // With punctuation on, the punctuated forms are joined with spaces.
  EXPECT_EQ(alternative["transcript"], "Hello, there.");
  ASSERT_EQ(alternative["words"].size(), 2u);
  EXPECT_EQ(alternative["words"][0]["punctuated_word"], "Hello,");
  EXPECT_EQ(alternative["words"][0]["word"], "hello");
  EXPECT_DOUBLE_EQ(alternative["words"][1]["start"].get<double>(), 0.45);
  EXPECT_DOUBLE_EQ(alternative["words"][1]["end"].get<double>(), 0.7);
  EXPECT_DOUBLE_EQ(alternative["confidence"].get<double>(), 0.8);

  options.punctuate = false;
  message = results_message(update, options, "id-1");
  // With punctuation off, the plain forms are joined and the words lose their punctuated_word
  // member.
  EXPECT_EQ(message["channel"]["alternatives"][0]["transcript"], "hello there");
  EXPECT_FALSE(message["channel"]["alternatives"][0]["words"][0].contains("punctuated_word"));
}

TEST(FaultParsing, ReadsEveryKindAndRefusesBadMembers) {
  // No "kind" means a status fault. The "body" object is kept as JSON text, hence the re-parse.
  auto status = parse_fault(json::parse(
      R"({"prefix": "/openai", "status": 429, "body": {"error": "slow down"}, "times": 2})"));
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->kind, Fault::Kind::Status);
  EXPECT_EQ(status->status, 429);
  EXPECT_EQ(json::parse(status->body)["error"], "slow down");
  EXPECT_EQ(status->times, 2);

  // "after_seconds" becomes after_stream_seconds, the stream point at which the websocket session
  // fires the fault.
  auto close = parse_fault(json::parse(
      R"({"kind": "ws_close", "prefix": "/deepgram", "code": 4001, "reason": "bye",
          "after_seconds": 0.5})"));
  ASSERT_TRUE(close.ok()) << close.error();
  EXPECT_TRUE(close->for_websocket());
  EXPECT_EQ(close->close_code, 4001);
  EXPECT_DOUBLE_EQ(close->after_stream_seconds, 0.5);

  // In order: not an object, a prefix without "/", an unknown kind, a status below range, zero
  // uses, a negative stall time, close codes 1005 and 999, a content type holding a line break, a
  // negative after_seconds, and a prefix that is not text.
  const char* bad[] = {
      R"([])",
      R"({"prefix": "openai"})",
      R"({"kind": "explode", "prefix": "/x"})",
      R"({"prefix": "/x", "status": 99})",
      R"({"prefix": "/x", "times": 0})",
      R"({"prefix": "/x", "kind": "stall", "ms": -1})",
      R"({"prefix": "/x", "kind": "ws_close", "code": 1005})",
      R"({"prefix": "/x", "kind": "ws_close", "code": 999})",
      R"({"prefix": "/x", "content_type": "text/plain\r\nX-Evil: 1"})",
      R"({"prefix": "/x", "after_seconds": -1})",
      R"({"prefix": 5})",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_fault(json::parse(text)).ok()) << text;
  // 124 bytes is one past the 123 that a websocket close frame leaves for the reason after its
  // two-byte code.
  std::string long_reason(124, 'r');
  EXPECT_FALSE(parse_fault({{"prefix", "/x"}, {"kind", "ws_close"}, {"reason", long_reason}}).ok());
}

TEST(FaultPlan, TakesMatchingFaultsUseByUseAndKeepsWebsocketFaultsApart) {
  FaultPlan plan;
  // Dereferences the parse result, so each text given here must be valid.
  auto add = [&plan](const char* text) { plan.add(*parse_fault(json::parse(text))); };
  add(R"({"prefix": "/cartesia/voices", "method": "DELETE", "status": 500, "times": 2})");
  add(R"({"prefix": "/deepgram", "kind": "ws_drop"})");
  add(R"({"prefix": "/deepgram", "status": 503})");

  // The method filters: the POST misses, and the two DELETEs use up "times": 2 even on different
  // paths below the prefix, so the third finds nothing left.
  EXPECT_FALSE(plan.take_http("POST", "/cartesia/voices/v1"));  // other method
  EXPECT_TRUE(plan.take_http("DELETE", "/cartesia/voices/v1"));
  EXPECT_TRUE(plan.take_http("DELETE", "/cartesia/voices/v2"));
  EXPECT_FALSE(plan.take_http("DELETE", "/cartesia/voices/v3"));  // used up

  // A status fault on the same prefix matches the websocket handshake's GET, while the ws_drop
  // comes back only from take_websocket.
  auto handshake = plan.take_http("GET", "/deepgram/v1/listen");
  ASSERT_TRUE(handshake);
  EXPECT_EQ(handshake->status, 503);
  auto stream = plan.take_websocket("/deepgram/v1/listen");
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_EQ(stream[0].kind, Fault::Kind::WsDrop);
  // The drop was taken once, so a second connection under the prefix gets none.
  EXPECT_TRUE(plan.take_websocket("/deepgram/v1/listen").empty());

  plan.set_latency("/openai", std::chrono::milliseconds(100));
  plan.set_latency("/openai/v1/responses", std::chrono::milliseconds(300));
  // The longest matching prefix's latency wins, and a path with none set gets 0.
  EXPECT_EQ(plan.latency("/openai/v1/responses").count(), 300);
  EXPECT_EQ(plan.latency("/openai/v1/models").count(), 100);
  EXPECT_EQ(plan.latency("/cartesia").count(), 0);
  // Setting a prefix back to 0 turns its latency off.
  plan.set_latency("/openai", std::chrono::milliseconds(0));
  EXPECT_EQ(plan.latency("/openai/v1/models").count(), 0);
}

// The longest prefix that ends at a "/" boundary takes the path and sees only what lies below it.
// A prefix with only a websocket handler gives 426 to plain calls.
TEST(ServiceRouter, LongestWholeSegmentPrefixWinsAndSeesThePathBelowIt) {
  ServiceRouter router;
  router.add_service("/hosted", [](const HttpCall& call) {
    HttpReply reply;
    reply.body = "hosted " + call.path;
    return reply;
  });
  router.add_service("/hosted/api/special", [](const HttpCall& call) {
    HttpReply reply;
    reply.body = "special " + call.path;
    return reply;
  });
  router.add_service("/broken",
                     [](const HttpCall&) -> HttpReply { throw std::runtime_error("boom"); });
  router.add_websocket_service("/stream", [](const HttpCall&) { return WebsocketOpening{}; });

  struct Case {
    const char* path;
    int status;
    const char* body_part;
  };
  const Case cases[] = {
      {"/hosted", 200, "hosted /"},
      {"/hosted/api/ai/live-credentials", 200, "hosted /api/ai/live-credentials"},
      {"/hosted/api/special/x", 200, "special /x"},
      {"/hostedx/api", 404, "no service at /hostedx/api"},
      {"/nothing", 404, "no service"},
      {"/broken/a", 500, "boom"},
      {"/stream/v1", 426, "websocket upgrade required"},
  };
  for (const auto& c : cases) {
    HttpCall call;
    call.method = "GET";
    call.path = c.path;
    auto reply = router.dispatch(call);
    EXPECT_EQ(reply.reply.status, c.status) << c.path;
    EXPECT_NE(reply.reply.body.find(c.body_part), std::string::npos)
        << c.path << " -> " << reply.reply.body;
  }
  // The prefix check throws before the null handler is touched.
  EXPECT_THROW(router.add_service("no-slash", nullptr), std::invalid_argument);
  EXPECT_THROW(router.add_service("/trailing/", nullptr), std::invalid_argument);
}

TEST(HttpTarget, SplitsThePathAndDecodesTheQueryAsAForm) {
  // The query is decoded as a form: %2D becomes "-", both "+" and %20 become spaces, a name
  // without "=" gets an empty value, and a repeated name keeps its last value.
  auto target = parse_target("/v1/listen?model=nova-3&language=pt%2DBR&text=a+b%20c&flag&x=1&x=2");
  EXPECT_EQ(target.path, "/v1/listen");
  EXPECT_EQ(target.query["model"], "nova-3");
  EXPECT_EQ(target.query["language"], "pt-BR");
  EXPECT_EQ(target.query["text"], "a b c");
  EXPECT_EQ(target.query["flag"], "");
  EXPECT_EQ(target.query["x"], "2");
  EXPECT_EQ(parse_target("/plain").query.size(), 0u);
  // percent_decode keeps malformed or cut-off escapes as they are, and with false it leaves "+"
  // alone.
  EXPECT_EQ(percent_decode("100%", false), "100%");
  EXPECT_EQ(percent_decode("%zz%4", false), "%zz%4");
  EXPECT_EQ(percent_decode("a+b", false), "a+b");
}

TEST(Cors, AnswersPreflightsAndLetsTheCallingOriginRead) {
  HttpCall call;
  // The call carries the Origin and request headers a browser sends before a cross-origin POST.
  call.method = "OPTIONS";
  call.headers["Origin"] = "http://127.0.0.1:5173";
  call.headers["Access-Control-Request-Method"] = "POST";
  call.headers["Access-Control-Request-Headers"] = "authorization, apikey";
  ASSERT_TRUE(is_preflight(call));
  auto reply = preflight_reply(call);
  // A preflight gets 204 with the caller's own origin allowed and the requested headers echoed
  // back.
  EXPECT_EQ(reply.status, 204);
  auto has = [&reply](const std::string& name, const std::string& value) {
    for (const auto& [n, v] : reply.headers) {
      if (n == name && v == value) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("Access-Control-Allow-Origin", "http://127.0.0.1:5173"));
  EXPECT_TRUE(has("Access-Control-Allow-Headers", "authorization, apikey"));

  HttpCall plain;
  plain.method = "GET";
  // A GET without an Origin is no preflight and gets no CORS headers.
  EXPECT_FALSE(is_preflight(plain));
  EXPECT_TRUE(cors_headers(plain).empty());
}

}  // namespace
}  // namespace talvane::localcloud
