/*
 * Checks the exact request bytes, the health verdict on sample replies, and both probes against
 * FakeBackend listeners on loopback.
 */
#include "desktop/backend/backend_probe.h"

#include <gtest/gtest.h>

#include "desktop/backend/fake_backend.h"

namespace talvane::desktop {
namespace {

using testing::FakeBackend;

TEST(BackendProbe, RequestsAreTheExactBytes) {
  EXPECT_EQ(health_request(8790),
            "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:8790\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(session_stop_request(8790),
            "POST /api/session/stop HTTP/1.1\r\nHost: 127.0.0.1:8790\r\nContent-Length: "
            "0\r\nConnection: close\r\n\r\n");
}

TEST(BackendProbe, HealthyResponseNeedsStatus200AndCompactOkTrue) {
  // The second case passes with "ok":true in a header and no body, and the third fails on the
  // space before true, because the check is a plain substring search.
  struct Case {
    const char* response;
    bool healthy;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n{\"ok\":true}", true},
      {"HTTP/1.1 200\r\nX: \"ok\":true", true},
      {"HTTP/1.1 200 OK\r\n\r\n{\"ok\": true}", false},
      {"HTTP/1.1 503 Busy\r\n\r\n{\"ok\":true}", false},
      {"HTTP/1.0 200 OK\r\n\r\n{\"ok\":true}", false},
      {"HTTP/1.1 20", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_healthy_response(c.response), c.healthy) << c.response;
  }
}

TEST(BackendProbe, ProbesAgainstLiveListeners) {
  FakeBackend healthy(FakeBackend::Mode::healthy);
  EXPECT_TRUE(backend_health_ok(healthy.port()));
  ASSERT_EQ(healthy.requests().size(), 1u);
  EXPECT_EQ(healthy.requests()[0], health_request(healthy.port()));

  // Unhealthy mode still answers, with 503 and ok:false, so the verdict rather than the connection
  // makes this false.
  FakeBackend refusing(FakeBackend::Mode::unhealthy);
  EXPECT_FALSE(backend_health_ok(refusing.port()));

  // A listener that never answers costs the probe its read limit, then counts as not healthy.
  FakeBackend silent(FakeBackend::Mode::silent);
  EXPECT_FALSE(backend_health_ok(silent.port()));

  // Nothing listens on a port that free_port has just released, so connect fails and exchange
  // returns nothing.
  EXPECT_FALSE(backend_health_ok(testing::free_port()));
}

TEST(BackendProbe, SessionStopSendsItsRequestAndIgnoresFailures) {
  FakeBackend backend(FakeBackend::Mode::unhealthy);
  // The 503 reply is read and dropped, and the fake still records the single request it received.
  request_backend_session_stop(backend.port());
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_EQ(backend.requests()[0], session_stop_request(backend.port()));
  request_backend_session_stop(testing::free_port());  // nothing listening: no error
}

}  // namespace
}  // namespace talvane::desktop
