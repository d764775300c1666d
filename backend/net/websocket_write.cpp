/*
 * Sends one websocket message as text or binary and lets only one write run on a stream at a time.
 */
#include "backend/net/websocket_client.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace talvane::net {

namespace asio = boost::asio;
using boost::system::error_code;

asio::awaitable<Status> WebsocketClient::write(bool text, std::string_view data) {
  if (!plain_ && !secure_) co_return Error{"Not connected"};
  // One write at a time: later writers sleep until the current one is done.
  while (writing_) {
    // The timer stands in for a condition. It never expires, so waiters wake only when the
    // finishing writer cancels it; that cancellation error is expected and ignored. Every waiter
    // wakes at once, which is why the loop re-checks writing_.
    write_done_.expires_at(asio::steady_timer::time_point::max());
    error_code ignored;
    co_await write_done_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  writing_ = true;
  error_code ec;
  if (secure_) {
    secure_->text(text);
    co_await secure_->async_write(asio::buffer(data.data(), data.size()),
                                  asio::redirect_error(asio::use_awaitable, ec));
  } else {
    plain_->text(text);
    co_await plain_->async_write(asio::buffer(data.data(), data.size()),
                                 asio::redirect_error(asio::use_awaitable, ec));
  }
  writing_ = false;
  write_done_.cancel();
  if (ec) co_return Error{"Sending to " + host_ + " failed: " + ec.message()};
  co_return ok_status();
}

}  // namespace talvane::net
