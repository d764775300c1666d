#pragma once
// A channel that carries one message from one thread to another. Either end may be dropped: a
// send to a dropped receiver fails, and a receiver whose sender was dropped stops waiting.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace talvane::desktop {

template <typename T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> message;
  bool sender_gone = false;
  bool receiver_gone = false;
};

template <typename T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    drop();
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneShotSender() { drop(); }

  // False when the receiver is gone or a message was already sent.
  bool send(T message) {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone || state_->message) return false;
    state_->message = std::move(message);
    state_->changed.notify_all();
    return true;
  }

 private:
  void drop() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->changed.notify_all();
    state_.reset();
  }
  std::shared_ptr<OneShotState<T>> state_;
};

template <typename T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    drop();
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneShotReceiver() { drop(); }

  // The message, or none when the sender went away without one or `limit` passed.
  std::optional<T> receive_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->message || state_->sender_gone; });
    return std::exchange(state_->message, std::nullopt);
  }

  // Waits for the message or for the sender to go away; no limit.
  void wait() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->message || state_->sender_gone; });
  }

 private:
  void drop() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
    }
    state_.reset();
  }
  std::shared_ptr<OneShotState<T>> state_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot_channel() {
  auto state = std::make_shared<OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace talvane::desktop
