// The client once connected: reading, writing and closing. Connecting has a file of its own
// (websocket_connect.cpp): Beast instantiates every operation for both the plain and the TLS
// stream, and one file holding them all took minutes to compile.
#include "backend/net/websocket_client.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace talvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

// write_done_ uses the same executor, so writers waiting on it resume on the client's event loop.
WebsocketClient::WebsocketClient(asio::any_io_executor executor, asio::ssl::context& tls)
    : executor_(std::move(executor)), tls_(tls), write_done_(executor_) {}

WebsocketClient::~WebsocketClient() = default;

beast::tcp_stream& WebsocketClient::lowest_layer() {
  // Precondition: one of the two streams exists. Every caller here checks that first.
  return plain_ ? beast::get_lowest_layer(*plain_) : beast::get_lowest_layer(*secure_);
}

// Kept in max_message_bytes_ and applied at once to whichever stream exists.
void WebsocketClient::set_max_message_bytes(std::size_t limit) {
  max_message_bytes_ = limit;
  if (plain_) plain_->read_message_max(limit);
  if (secure_) secure_->read_message_max(limit);
}

asio::awaitable<Result<WebsocketMessage>> WebsocketClient::read(WebsocketEnd& end) {
  if (!plain_ && !secure_) co_return Error{"Not connected"};
  // A fresh buffer on each call, so each read returns exactly one complete message.
  beast::flat_buffer buffer;
  error_code ec;
  WebsocketMessage message;
  if (secure_) {
    co_await secure_->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    message.text = secure_->got_text();
  } else {
    co_await plain_->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    message.text = plain_->got_text();
  }
  // A close frame from the peer: its code and reason go into end. The result is still an error,
  // because no message came.
  if (ec == websocket::error::closed) {
    const websocket::close_reason& reason = secure_ ? secure_->reason() : plain_->reason();
    end.closed_by_peer = true;
    end.close_code = reason.code;
    end.reason = std::string(reason.reason.data(), reason.reason.size());
    co_return Error{"Connection to " + host_ + " closed"};
  }
  if (ec) {
    // Cancellation, as from cancel(), is reported apart from other failures.
    end.error = ec == asio::error::operation_aborted
                    ? "Connection to " + host_ + " cancelled"
                    : "Connection to " + host_ + " failed: " + ec.message();
    co_return Error{end.error};
  }
  message.data = beast::buffers_to_string(buffer.data());
  co_return message;
}

asio::awaitable<Status> WebsocketClient::write(bool text, std::string_view data) {
  if (!plain_ && !secure_) co_return Error{"Not connected"};
  // One write at a time: later writers sleep until the current one is done.
  while (writing_) {
    // Expiring at max makes the wait last until the timer is cancelled. Each woken writer rechecks
    // writing_, so only one proceeds.
    write_done_.expires_at(asio::steady_timer::time_point::max());
    error_code ignored;
    co_await write_done_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  // Set before the first co_await, so another coroutine on the same loop sees it.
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
  // Wakes every waiting writer; one that finds writing_ already set again goes back to sleep.
  write_done_.cancel();
  if (ec) co_return Error{"Sending to " + host_ + " failed: " + ec.message()};
  co_return ok_status();
}

asio::awaitable<void> WebsocketClient::close() {
  error_code ignored;
  // Tries the TLS stream first. The closing handshake is attempted only on an open stream, and its
  // errors are dropped.
  if (secure_ && secure_->is_open()) {
    co_await secure_->async_close(websocket::close_code::normal,
                                  asio::redirect_error(asio::use_awaitable, ignored));
  } else if (plain_ && plain_->is_open()) {
    co_await plain_->async_close(websocket::close_code::normal,
                                 asio::redirect_error(asio::use_awaitable, ignored));
  }
  // The TCP socket is closed either way, after the handshake or when none was possible.
  if (plain_ || secure_) lowest_layer().close();
}

void WebsocketClient::cancel() {
  if (plain_ || secure_) {
    error_code ignored;
    // Cancelling the socket ends pending reads and writes with operation_aborted, which read()
    // reports as cancelled.
    lowest_layer().socket().cancel(ignored);
  }
  write_done_.cancel();
}

}  // namespace talvane::net
