#pragma once
// A cancellation flag that several threads share. One thread calls cancel(); the code doing the
// cancellable work registers a wake-up so that it notices at once instead of at its next check.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace talvane::net {

class CancelToken {
 public:
  // A fresh token that is not cancelled. Copies share the same flag.
  CancelToken();

  // Sets the flag and runs every registered wake-up once. Idempotent; safe from any thread.
  void cancel() const;
  bool cancelled() const;
  // Waits up to `timeout` for the cancel; true when it came. For work that polls on a pace of
  // its own and must still end at once.
  bool wait_for(std::chrono::milliseconds timeout) const;

  class Registration;

  // Registers `wake` to run on the thread that calls cancel(), while the returned registration
  // is alive. A token that is already cancelled does not run it: check cancelled() after
  // registering. `wake` must be quick and must not touch this token.
  [[nodiscard]] Registration on_cancel(std::function<void()> wake) const;

 private:
  struct State {
    std::mutex mutex;
    bool cancelled = false;
    std::condition_variable changed;
    std::list<std::function<void()>> wakes;
  };
  std::shared_ptr<State> state_;
};

// Removes its wake-up when destroyed; once the destructor returns the wake-up is not running
// and never runs again, so it may refer to objects that die right after.
class CancelToken::Registration {
 public:
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&&) = delete;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();

 private:
  friend class CancelToken;
  using Entry = std::list<std::function<void()>>::iterator;
  Registration(std::shared_ptr<State> state, Entry entry);

  std::shared_ptr<State> state_;
  Entry entry_;
};

}  // namespace talvane::net
