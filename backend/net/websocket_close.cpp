/*
 * Ends a websocket connection: sends a normal closing frame on whichever stream is open and
 * ignores any failure. It then closes the underlying socket whenever a stream exists, so the
 * socket is released even when the closing handshake fails.
 */
#include "backend/net/websocket_client.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace talvane::net {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

asio::awaitable<void> WebsocketClient::close() {
  error_code ignored;
  if (secure_ && secure_->is_open()) {
    co_await secure_->async_close(websocket::close_code::normal,
                                  asio::redirect_error(asio::use_awaitable, ignored));
  } else if (plain_ && plain_->is_open()) {
    co_await plain_->async_close(websocket::close_code::normal,
                                 asio::redirect_error(asio::use_awaitable, ignored));
  }
  if (plain_ || secure_) lowest_layer().close();
}

}  // namespace talvane::net
