/*
 * Checks that blocks keep their order across a wrap of the ring, that the queue refuses blocks
 * when full or oversized, that the pipe turns readable only at the wake-up threshold, and that a
 * waiting reader is woken by a block pushed from another thread.
 */
#include "backend/engine/audio/block_queue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace talvane::engine {
namespace {

using namespace std::chrono_literals;

AudioBlock numbered(std::uint16_t n) {
  // Each block is three bytes (low byte, high byte, then 7), so it fits the 4-byte slots and
  // compares by its number. For example, 258 gives {2, 1, 7}.
  return {static_cast<std::uint8_t>(n & 0xff), static_cast<std::uint8_t>(n >> 8), 7};
}

TEST(BlockQueue, KeepsOrderAcrossTheRingAndDropsWhatDoesNotFit) {
  BlockQueue queue(500, 4);
  for (std::uint16_t n = 0; n < 501; ++n) {
    AudioBlock block = numbered(n);
    // Only 500 blocks fit, so the push with n == 500 must fail.
    EXPECT_EQ(queue.try_push(block.data(), block.size()), n < 500) << "block " << n;
  }
  EXPECT_EQ(queue.size(), 500u);
  const std::uint8_t too_big[5] = {};
  EXPECT_FALSE(queue.try_push(too_big, sizeof too_big));

  // Half out, more in: the ring wraps and order still holds.
  for (std::uint16_t n = 0; n < 250; ++n) EXPECT_EQ(queue.try_pop(), numbered(n));
  // With head at 250 and tail at 500, these 250 blocks land in slots 0 to 249 again, wrapping the
  // ring.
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

TEST(BlockQueue, AnEventLoopReaderWakesForEverySecondBlockAndTakesThemTogether) {
  // Capacity 8 and 3-byte slots; a wake-up byte is written only once two blocks wait.
  BlockQueue queue(8, 3, /*blocks_per_wake=*/2);
  auto readable = [&] {
    pollfd fd{queue.ready_fd(), POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1;
  };
  auto push = [&](std::uint16_t n) {
    AudioBlock block = numbered(n);
    queue.try_push(block.data(), block.size());
  };
  AudioBlock taken{0xAA};
  // An empty queue appends nothing, so the 0xAA marker stays first.
  EXPECT_EQ(queue.pop_all(taken), 0u);
  push(1);
  EXPECT_FALSE(readable()) << "one block waits for the next";
  push(2);
  EXPECT_TRUE(readable());
  EXPECT_EQ(queue.pop_all(taken), 2u);
  EXPECT_EQ(taken, (AudioBlock{0xAA, 1, 0, 7, 2, 0, 7})) << "appended, oldest first";
  EXPECT_FALSE(readable()) << "taking the blocks empties the descriptor";
  // A block left behind by a reader that came early is taken with the next one.
  push(3);
  push(4);
  push(5);
  taken.clear();
  // Pushes 4 and 5 each found at least two blocks waiting and wrote a byte; pop_all takes all
  // three and drains both bytes.
  EXPECT_EQ(queue.pop_all(taken), 3u);
  push(6);
  EXPECT_FALSE(readable());
  push(7);
  EXPECT_TRUE(readable());
  EXPECT_EQ(queue.pop_all(taken), 2u);
  // Five 3-byte blocks have been taken since the clear (3 then 2), so 15 bytes.
  EXPECT_EQ(taken.size(), 15u);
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
    // The 10 s time-out is only a bound; the check below needs the push's byte to end the poll
    // well before 5 s.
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
