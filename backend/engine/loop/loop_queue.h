#pragma once
// An unbounded first-in first-out queue between two coroutines on one event loop: push never
// waits, pop waits until an item is there or the queue is closed. Not thread-safe: every call is
// made on the loop's own thread.

#include <utility>  // Asio 1.74 uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <optional>

namespace talvane::engine {

template <typename T>
class LoopQueue {
 public:
  explicit LoopQueue(boost::asio::any_io_executor loop)
      : wake_(loop, boost::asio::steady_timer::time_point::max()) {}

  void push(T item) {
    items_.push_back(std::move(item));
    wake_.cancel();
  }

  // The oldest item; none once closed, at once, even with items left.
  boost::asio::awaitable<std::optional<T>> pop() {
    while (items_.empty() && !closed_) {
      boost::system::error_code ignored;
      co_await wake_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
    if (closed_) co_return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    co_return item;
  }

  void close() {
    closed_ = true;
    wake_.cancel();
  }

  std::size_t size() const { return items_.size(); }

 private:
  std::deque<T> items_;
  bool closed_ = false;
  boost::asio::steady_timer wake_;
};

}  // namespace talvane::engine
