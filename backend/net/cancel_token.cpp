/*
 * A shared, mutex-guarded cancelled flag that blocking code can poll, wait on, or attach wake-up
 * callbacks to. Copies share one State, and each Registration removes its own callback from that
 * State when destroyed.
 */
#include "backend/net/cancel_token.h"

#include <utility>

namespace talvane::net {

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  // Wake-ups run under the lock so that a registration being destroyed waits for them.
  std::lock_guard lock(state_->mutex);
  // Repeated cancels are no-ops, so each callback runs at most once.
  if (state_->cancelled) return;
  state_->cancelled = true;
  for (const auto& wake : state_->wakes) wake();
  state_->changed.notify_all();
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

bool CancelToken::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Returns true as soon as the token is cancelled, or false once the timeout passes without that.
  return state_->changed.wait_for(lock, timeout, [this] { return state_->cancelled; });
}

CancelToken::Registration CancelToken::on_cancel(std::function<void()> wake) const {
  std::lock_guard lock(state_->mutex);
  // List iterators stay valid as other entries come and go, so each Registration can erase exactly
  // its own callback.
  state_->wakes.push_front(std::move(wake));
  return Registration(state_, state_->wakes.begin());
}

CancelToken::Registration::Registration(std::shared_ptr<State> state, Entry entry)
    : state_(std::move(state)), entry_(entry) {}

CancelToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), entry_(other.entry_) {}

CancelToken::Registration::~Registration() {
  // A moved-from Registration holds no state and removes nothing.
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->wakes.erase(entry_);
}

}  // namespace talvane::net
