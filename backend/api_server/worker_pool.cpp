/*
 * Runs submitted jobs on a fixed set of threads fed from one queue under a mutex and condition
 * variable; stop() drops queued jobs and joins the threads once their current job ends.
 */
#include "backend/api_server/worker_pool.h"

#include <algorithm>

namespace talvane::api {

WorkerPool::WorkerPool(int threads) {
  // At least one thread, even for zero or negative counts.
  for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  stop();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // After stop the job is discarded unrun.
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    // A stop called from inside a job skips its own thread, since joining itself would throw.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
  // Dropped jobs are destroyed here, outside the lock: they may own connections.
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping wins over queued jobs; the job runs outside the lock so other workers can take
      // jobs meanwhile.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace talvane::api
