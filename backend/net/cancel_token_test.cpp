/*
 * Checks CancelToken's shared flag, its wake-up registrations and wait_for. The first test holds
 * one live and one dropped registration and cancels twice through two copies; the second registers
 * after a cancel; the third cancels while another thread waits with a ten-minute bound.
 */
#include "backend/net/cancel_token.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace talvane::net {
namespace {

TEST(CancelToken, CopiesShareTheFlagAndLiveRegistrationsWakeOnce) {
  const CancelToken token;
  const CancelToken copy = token;  // NOLINT(performance-unnecessary-copy-initialization)
  int kept = 0;
  int dropped = 0;
  const auto keep = token.on_cancel([&] { ++kept; });
  {
    const auto drop = copy.on_cancel([&] { ++dropped; });
  }

  EXPECT_FALSE(copy.cancelled());
  copy.cancel();
  // The second cancel must not run keep's wake-up again, so kept stays at 1.
  token.cancel();

  EXPECT_TRUE(token.cancelled());
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
}

TEST(CancelToken, RegisteringAfterCancelDoesNotRunTheWakeUp) {
  const CancelToken token;
  token.cancel();
  bool woken = false;
  std::optional<CancelToken::Registration> late(token.on_cancel([&] { woken = true; }));
  token.cancel();
  EXPECT_FALSE(woken);
  EXPECT_TRUE(token.cancelled());
}

TEST(CancelToken, AWaitEndsAtTheCancelNotAtItsTimeout) {
  const CancelToken token;
  // A zero wait on a fresh token returns false at once.
  EXPECT_FALSE(token.wait_for(std::chrono::milliseconds(0)));
  // The wait's own bound is far beyond the test's; only the cancel can end it in time.
  auto waited = std::async(std::launch::async,
                           [token] { return token.wait_for(std::chrono::minutes(10)); });
  token.cancel();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(waited.get());
  EXPECT_TRUE(token.wait_for(std::chrono::minutes(10)));
}

}  // namespace
}  // namespace talvane::net
