/*
 * Checks that a blocked job does not stall the other worker, and that stop waits for a running job
 * and drops later ones.
 */
#include "backend/api_server/worker_pool.h"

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
  // Released before the pool's destructor, whose join would otherwise wait on the blocked job
  // forever.
  release.set_value();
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
    // Gives the stopper time to enter stop while the job is still blocked.
    std::this_thread::sleep_for(20ms);
    release.set_value();
    stopper.join();
    // The pool has stopped, so this job never runs and ran stays 1.
    pool.submit([&] { ran += 1000; });  // after stop: dropped
  }
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace talvane::api
