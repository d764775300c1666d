#include "backend/api_server/http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "tests/support/wait_until.h"

namespace talvane::api {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, ABlockedJobDoesNotHoldBackTheOthers) {
  WorkerPool pool(2);
  std::promise<void> release;
  auto released = release.get_future().share();
  pool.submit([released] { released.wait(); });
  std::promise<int> done;
  pool.submit([&done] { done.set_value(7); });
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), 7);
  release.set_value();
}

TEST(WorkerPool, RunsAsManyJobsAtOnceAsItsBoundAndQueuesTheRest) {
  WorkerPool pool(3);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> running{0};
  std::promise<void> three_running;
  std::promise<void> fourth_ran;
  for (int i = 0; i < 3; ++i) {
    pool.submit([&, released] {
      if (++running == 3) three_running.set_value();
      released.wait();
    });
  }
  ASSERT_EQ(three_running.get_future().wait_for(10s), std::future_status::ready);
  pool.submit([&] { fourth_ran.set_value(); });
  auto fourth = fourth_ran.get_future();
  // The fourth waits for a thread: the bound holds while the three block.
  EXPECT_EQ(fourth.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(fourth.wait_for(10s), std::future_status::ready);
}

TEST(WorkerPool, StopWaitsForTheRunningJobAndLaterJobsAreDropped) {
  std::atomic<int> ran{0};
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  {
    WorkerPool pool(1);
    pool.submit([&, released] {
      started.set_value();
      released.wait();
      ++ran;
    });
    started.get_future().wait();
    std::atomic<bool> stop_returned{false};
    std::thread stopper([&] {
      pool.stop();
      stop_returned = true;
    });
    // A job offered before the stop begins queues behind the running one; once it has begun, a
    // job is dropped at once, so the first one dropped at once shows the stop under way.
    EXPECT_TRUE(talvane::testing::wait_until([&] {
      auto probe = std::make_shared<int>();
      pool.submit([probe, &ran] { ran += 1000; });
      return probe.use_count() == 1;
    }));
    EXPECT_FALSE(stop_returned) << "the stop did not wait for the running job";
    release.set_value();
    stopper.join();
    pool.submit([&] { ran += 1000; });  // after stop: dropped
  }
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace talvane::api
