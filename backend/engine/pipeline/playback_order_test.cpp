/*
 * Checks that PlaybackOrder releases items strictly by id from zero, keeps the first item added
 * for an id, and drops an id whose turn has passed.
 */
#include "backend/engine/pipeline/playback_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace talvane::engine {
namespace {

// Takes items until the next expected id is missing, returning their ids in release order.
std::vector<long> drain(PlaybackOrder& order) {
  std::vector<long> ids;
  while (auto item = order.take_next()) ids.push_back(item->id);
  return ids;
}

TEST(PlaybackOrderTest, ReleasesInIdOrderWhateverTheArrivalOrder) {
  PlaybackOrder order;
  order.add({2, "two", "pcm2"});
  order.add({1, "", ""});
  // Ids 1 and 2 wait, but nothing leaves while id 0 is missing.
  EXPECT_TRUE(drain(order).empty());
  EXPECT_EQ(order.waiting(), 2u);
  order.add({0, "zero", "pcm0"});
  EXPECT_EQ(drain(order), (std::vector<long>{0, 1, 2}));
  EXPECT_EQ(order.next_playback_id(), 3);
  EXPECT_EQ(order.waiting(), 0u);
}

TEST(PlaybackOrderTest, KeepsTheFirstOfAnIdAndDropsOnesWhoseTurnPassed) {
  PlaybackOrder order;
  order.add({0, "zero", "first"});
  order.add({0, "zero", "second"});
  auto item = order.take_next();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->pcm, "first");
  // Id 0 has already played, so add drops this late copy.
  order.add({0, "late", "late"});
  EXPECT_EQ(order.waiting(), 0u);
  EXPECT_FALSE(order.take_next());
}

}  // namespace
}  // namespace talvane::engine
