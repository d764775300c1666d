/*
 * Runs slow commands on threads of their own and carries what they hand back to the window's
 * thread through a shared outbox. Each start() adds a Worker to a list guarded by workers_mutex_.
 * The worker's thread runs the work, posts the answer into the outbox, then marks itself done so
 * that a later start() can join it. The outbox queues tasks under its own mutex and asks `wake` to
 * drain the queue. stop() joins every remaining thread before closing the outbox, so whatever is
 * still queued then, or posted later, is dropped.
 */
#include "desktop/shell/background_commands.h"

#include <deque>

namespace talvane::desktop {

// What the commands handed over for the window's thread. Shared with the tasks given to `wake`,
// so one that runs late, after the commands object is gone, finds the box empty and does nothing.
struct BackgroundCommands::Outbox {
  explicit Outbox(Wake wake) : wake(std::move(wake)) {}

  // `self` is the shared owner of this box, handed in so the wake task keeps the box alive even
  // after the commands object is gone; a task put after close() is discarded without any wake.
  void put(Task task, const std::shared_ptr<Outbox>& self) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      tasks.push_back(std::move(task));
    }
    // The wake is made outside the lock, so a wake that ran run_all at once would not block on the
    // non-recursive mutex; one drain may empty several tasks, and later wakes then return at once.
    wake([self] { self->run_all(); });
  }
  // On the window's thread.
  void run_all() {
    while (true) {
      // Each task is taken out under the lock and run without it, so a task that posts more tasks
      // appends to the same queue and this loop runs those too, in order.
      Task task;
      {
        std::lock_guard lock(mutex);
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }
  void close() {
    // The dropped tasks are destroyed when this function returns, after the lock is released, so
    // whatever their captures own is freed without holding the mutex.
    std::deque<Task> dropped;
    {
      std::lock_guard lock(mutex);
      closed = true;
      dropped.swap(tasks);
    }
  }

  Wake wake;
  std::mutex mutex;
  std::deque<Task> tasks;
  bool closed = false;
};

BackgroundCommands::BackgroundCommands(Wake wake)
    : outbox_(std::make_shared<Outbox>(std::move(wake))) {}

BackgroundCommands::~BackgroundCommands() {
  stop();
}

bool BackgroundCommands::start(std::function<CommandReply()> work,
                               std::function<void(CommandReply)> answer) {
  // Joins the threads of commands that already finished, so the list keeps only running ones; it
  // comes before the lock below because it takes that lock itself.
  reap_finished();
  std::lock_guard lock(workers_mutex_);
  if (stopping_) return false;
  // A std::list keeps `worker` at one address while other entries are added or spliced away, which
  // the thread's reference to it relies on.
  Worker& worker = workers_.emplace_back();
  worker.thread =
      std::thread([this, &worker, work = std::move(work), answer = std::move(answer)]() mutable {
        // work() runs while the posted lambda is built, so the reply is queued after any events
        // the work posted itself.
        post([answer = std::move(answer), reply = work()]() mutable { answer(std::move(reply)); });
        // done is set only after the post, so reap_finished joins a thread with nothing left but
        // this unlock.
        std::lock_guard done_lock(workers_mutex_);
        worker.done = true;
      });
  return true;
}

void BackgroundCommands::post(Task task) {
  outbox_->put(std::move(task), outbox_);
}

void BackgroundCommands::reap_finished() {
  std::list<Worker> finished;
  {
    std::lock_guard lock(workers_mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), workers_, it);
      it = next;
    }
  }
  // Each has only its last unlock left to do.
  for (auto& worker : finished) worker.thread.join();
}

void BackgroundCommands::stop() {
  std::list<Worker> running;
  {
    std::lock_guard lock(workers_mutex_);
    stopping_ = true;
    // Taking the whole list while setting stopping_ makes later start() calls fail and leaves
    // reap_finished nothing to join.
    running.swap(workers_);
  }
  for (auto& worker : running) worker.thread.join();
  // Closed only after the joins, so the last posts of the joined threads land in the box first and
  // are dropped with the rest.
  outbox_->close();
}

void run_command(ShellServices& services, BackgroundCommands& background, std::string name,
                 nlohmann::json args, const std::function<void(CommandReply)>& answer) {
  // Quick commands are answered at once, on the caller's thread, without touching `background`.
  if (!runs_in_background(name)) {
    answer(dispatch_command(services, name, args));
    return;
  }
  const bool started =
      background.start([&services, name = std::move(name),
                        args = std::move(args)] { return dispatch_command(services, name, args); },
                       answer);
  if (!started) answer(CommandReply::failure("Talvane is closing"));
}

}  // namespace talvane::desktop
