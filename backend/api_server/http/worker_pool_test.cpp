#include "backend/api_server/http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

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
    std::thread stopper([&pool] { pool.stop(); });
    std::this_thread::sleep_for(20ms);
    release.set_value();
    stopper.join();
    pool.submit([&] { ran += 1000; });  // after stop: dropped
  }
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace talvane::api
