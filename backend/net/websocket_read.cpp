/*
 * Reads one whole websocket message into a fresh buffer and records whether it was text or binary.
 * A closing frame from the peer, a cancellation or any other failure fills the caller's
 * WebsocketEnd and returns an error. The caller therefore learns both why reading stopped and, on
 * a close, the peer's close code and reason.
 */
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

asio::awaitable<Result<WebsocketMessage>> WebsocketClient::read(WebsocketEnd& end) {
  if (!plain_ && !secure_) co_return Error{"Not connected"};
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
  // closed means the peer sent a closing frame. Its code and reason are copied out because the
  // stream owns that text.
  if (ec == websocket::error::closed) {
    const websocket::close_reason& reason = secure_ ? secure_->reason() : plain_->reason();
    end.closed_by_peer = true;
    end.close_code = reason.code;
    end.reason = std::string(reason.reason.data(), reason.reason.size());
    co_return Error{"Connection to " + host_ + " closed"};
  }
  if (ec) {
    end.error = ec == asio::error::operation_aborted
                    ? "Connection to " + host_ + " cancelled"
                    : "Connection to " + host_ + " failed: " + ec.message();
    co_return Error{end.error};
  }
  message.data = beast::buffers_to_string(buffer.data());
  co_return message;
}

}  // namespace talvane::net
