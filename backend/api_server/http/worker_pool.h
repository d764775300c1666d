#pragma once
// A bounded set of threads that run queued jobs in order of arrival. Request handlers run here so
// that a handler that blocks (a session start waiting for its engine, an outbound call) holds one
// worker, never the threads that read and write connections. Threads are started when a job finds
// none idle, up to the bound, so an idle service holds only the threads it has needed.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace talvane::api {

class WorkerPool {
 public:
  explicit WorkerPool(int max_threads);
  ~WorkerPool();  // stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; after stop() the job is dropped.
  void submit(std::function<void()> job);
  // Lets running jobs finish, drops queued ones and joins the threads. Idempotent.
  void stop();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  size_t max_threads_;
  size_t idle_ = 0;  // threads waiting for a job
  std::vector<std::thread> threads_;
};

}  // namespace talvane::api
