/*
 * Checks that parse_fault accepts good fault documents and refuses ill-formed or out-of-range
 * members. Also checks FaultPlan's matching by method and prefix, its per-use counting, the
 * separation of HTTP faults from websocket faults, and longest-prefix latency lookup including
 * removal.
 */
#include "tools/localcloud/server/fault_plan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace talvane::localcloud {
namespace {

using nlohmann::json;

TEST(FaultParsing, ReadsEveryKindAndRefusesBadMembers) {
  auto status = parse_fault(json::parse(
      R"({"prefix": "/openai", "status": 429, "body": {"error": "slow down"}, "times": 2})"));
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->kind, Fault::Kind::Status);
  EXPECT_EQ(status->status, 429);
  EXPECT_EQ(json::parse(status->body)["error"], "slow down");
  EXPECT_EQ(status->times, 2);

  auto close = parse_fault(json::parse(
      R"({"kind": "ws_close", "prefix": "/deepgram", "code": 4001, "reason": "bye",
          "after_seconds": 0.5})"));
  ASSERT_TRUE(close.ok()) << close.error();
  EXPECT_TRUE(close->for_websocket());
  EXPECT_EQ(close->close_code, 4001);
  EXPECT_DOUBLE_EQ(close->after_stream_seconds, 0.5);

  // Each entry breaks one rule: not an object, no leading slash on prefix, unknown kind, status
  // below 200, zero times, negative ms, a close code no peer may send, a code below 1000, a
  // two-line content type, negative after_seconds, and a non-string prefix.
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
  // 124 bytes is one over the limit the parser allows for a close reason.
  std::string long_reason(124, 'r');
  EXPECT_FALSE(parse_fault({{"prefix", "/x"}, {"kind", "ws_close"}, {"reason", long_reason}}).ok());
}

TEST(FaultPlan, TakesMatchingFaultsUseByUseAndKeepsWebsocketFaultsApart) {
  FaultPlan plan;
  auto add = [&plan](const char* text) { plan.add(*parse_fault(json::parse(text))); };
  add(R"({"prefix": "/cartesia/voices", "method": "DELETE", "status": 500, "times": 2})");
  add(R"({"prefix": "/deepgram", "kind": "ws_drop"})");
  // Added after the ws_drop fault with the same prefix: take_http skips the websocket fault and
  // reaches this one, while take_websocket sees only the ws_drop.
  add(R"({"prefix": "/deepgram", "status": 503})");

  EXPECT_FALSE(plan.take_http("POST", "/cartesia/voices/v1"));  // other method
  EXPECT_TRUE(plan.take_http("DELETE", "/cartesia/voices/v1"));
  EXPECT_TRUE(plan.take_http("DELETE", "/cartesia/voices/v2"));
  // The DELETE fault had times 2, so the two calls above used it up and removed it.
  EXPECT_FALSE(plan.take_http("DELETE", "/cartesia/voices/v3"));  // used up

  auto handshake = plan.take_http("GET", "/deepgram/v1/listen");
  ASSERT_TRUE(handshake);
  EXPECT_EQ(handshake->status, 503);
  auto stream = plan.take_websocket("/deepgram/v1/listen");
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_EQ(stream[0].kind, Fault::Kind::WsDrop);
  EXPECT_TRUE(plan.take_websocket("/deepgram/v1/listen").empty());

  plan.set_latency("/openai", std::chrono::milliseconds(100));
  plan.set_latency("/openai/v1/responses", std::chrono::milliseconds(300));
  EXPECT_EQ(plan.latency("/openai/v1/responses").count(), 300);
  EXPECT_EQ(plan.latency("/openai/v1/models").count(), 100);
  EXPECT_EQ(plan.latency("/cartesia").count(), 0);
  // Zero removes "/openai", and no other prefix matches "/openai/v1/models", so its delay falls to
  // 0.
  plan.set_latency("/openai", std::chrono::milliseconds(0));
  EXPECT_EQ(plan.latency("/openai/v1/models").count(), 0);
}

}  // namespace
}  // namespace talvane::localcloud
