#include "backend/api_server/http/worker_pool.h"

#include <algorithm>

namespace talvane::api {

WorkerPool::WorkerPool(int max_threads)
    : max_threads_(static_cast<size_t>(std::max(1, max_threads))) {}

WorkerPool::~WorkerPool() {
  stop();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    // Every queued job needs a waiting thread; start one when there are too few.
    if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
      ++idle_;  // counted from now, so the next job does not start another
      threads_.emplace_back([this] { work(); });
    }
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
  // No thread is added once stopping_ is set, so the list is read without the lock.
  for (auto& thread : threads_) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
  // Dropped jobs are destroyed here, outside the lock: they may own connections.
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    --idle_;
    lock.unlock();
    job();
    job = nullptr;  // outside the lock: it may own a connection
    lock.lock();
    ++idle_;
  }
}

}  // namespace talvane::api
