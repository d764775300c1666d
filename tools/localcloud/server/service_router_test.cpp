/*
 * Registers overlapping, throwing and websocket-only services, then checks the status and a body
 * fragment for each path. It also checks that malformed prefixes are refused.
 */
#include "tools/localcloud/server/service_router.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace talvane::localcloud {
namespace {

TEST(ServiceRouter, LongestWholeSegmentPrefixWinsAndSeesThePathBelowIt) {
  ServiceRouter router;
  router.add_service("/hosted", [](const HttpCall& call) {
    HttpReply reply;
    reply.body = "hosted " + call.path;
    return reply;
  });
  // A longer prefix under "/hosted": paths below it come here, carrying only the remainder.
  router.add_service("/hosted/api/special", [](const HttpCall& call) {
    HttpReply reply;
    reply.body = "special " + call.path;
    return reply;
  });
  router.add_service("/broken",
                     [](const HttpCall&) -> HttpReply { throw std::runtime_error("boom"); });
  // This prefix has no HTTP handler, so a plain GET is expected to get 426.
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
  // The prefix check throws before the handler is used, so nullptr is enough here.
  EXPECT_THROW(router.add_service("no-slash", nullptr), std::invalid_argument);
  EXPECT_THROW(router.add_service("/trailing/", nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace talvane::localcloud
