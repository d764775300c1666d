#include "backend/engine/audio/block_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace talvane::engine {
namespace {

using namespace std::chrono_literals;

AudioBlock numbered(std::uint16_t n) {
  return {static_cast<std::uint8_t>(n & 0xff), static_cast<std::uint8_t>(n >> 8), 7};
}

TEST(BlockQueue, KeepsOrderAcrossTheRingAndDropsWhatDoesNotFit) {
  BlockQueue queue(500, 4);
  for (std::uint16_t n = 0; n < 501; ++n) {
    AudioBlock block = numbered(n);
    EXPECT_EQ(queue.try_push(block.data(), block.size()), n < 500) << "block " << n;
  }
  EXPECT_EQ(queue.size(), 500u);
  const std::uint8_t too_big[5] = {};
  EXPECT_FALSE(queue.try_push(too_big, sizeof too_big));

  // Half out, more in: the ring wraps and order still holds.
  for (std::uint16_t n = 0; n < 250; ++n) EXPECT_EQ(queue.try_pop(), numbered(n));
  for (std::uint16_t n = 1000; n < 1250; ++n) {
    AudioBlock block = numbered(n);
    EXPECT_TRUE(queue.try_push(block.data(), block.size()));
  }
  for (std::uint16_t n = 250; n < 500; ++n) EXPECT_EQ(queue.try_pop(), numbered(n));
  for (std::uint16_t n = 1000; n < 1250; ++n) EXPECT_EQ(queue.try_pop(), numbered(n));
  EXPECT_EQ(queue.try_pop(), std::nullopt);

  AudioBlock block = numbered(1);
  queue.try_push(block.data(), block.size());
  queue.clear();
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.try_pop(), std::nullopt);
}

TEST(BlockQueue, AWaitingReaderWakesForABlockWrittenAfterItLooked) {
  BlockQueue queue(4, 4);
  ASSERT_EQ(queue.try_pop(), std::nullopt);
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    AudioBlock block = numbered(9);
    queue.try_push(block.data(), block.size());
  });
  const auto start = std::chrono::steady_clock::now();
  std::optional<AudioBlock> got;
  while (!got && std::chrono::steady_clock::now() - start < 10s) {
    queue.wait_for(10s);
    got = queue.try_pop();
  }
  writer.join();
  EXPECT_EQ(got, numbered(9));
  // Woken by the block, not by the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace talvane::engine
