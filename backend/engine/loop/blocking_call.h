#pragma once
// Runs a blocking call (a provider request, a device write) on a worker executor and resumes the
// awaiting coroutine on its own event loop with the result, so the loop never waits on it.

#include <utility>  // Asio 1.74 uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <type_traits>

namespace talvane::engine {

// `fn` is a named object that lives until the await ends (g++ 12 may destroy a temporary or
// by-value argument of a co_await expression twice).
template <typename Fn>
boost::asio::awaitable<std::invoke_result_t<Fn&>> run_blocking(boost::asio::any_io_executor worker,
                                                               Fn& fn) {
  using T = std::invoke_result_t<Fn&>;
  // Carried in an optional: the completion needs a default-constructible value.
  auto call = [&fn]() -> boost::asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(fn());
  };
  std::optional<T> result =
      co_await boost::asio::co_spawn(worker, std::move(call), boost::asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace talvane::engine
