// The client's state and the operations that need no coroutine of their own. Each coroutine
// operation has a file of its own (websocket_connect.cpp, websocket_read.cpp,
// websocket_write.cpp, websocket_close.cpp): Beast instantiates every operation for both the plain
// and the TLS stream, and one file holding them all took minutes to compile.
#include "backend/net/websocket_client.h"

#include <boost/beast/websocket/ssl.hpp>

namespace talvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

WebsocketClient::WebsocketClient(asio::any_io_executor executor, asio::ssl::context& tls)
    : executor_(std::move(executor)), tls_(tls), write_done_(executor_) {}

WebsocketClient::~WebsocketClient() = default;

beast::tcp_stream& WebsocketClient::lowest_layer() {
  return plain_ ? beast::get_lowest_layer(*plain_) : beast::get_lowest_layer(*secure_);
}

void WebsocketClient::set_max_message_bytes(std::size_t limit) {
  max_message_bytes_ = limit;
  if (plain_) plain_->read_message_max(limit);
  if (secure_) secure_->read_message_max(limit);
}

void WebsocketClient::cancel() {
  if (plain_ || secure_) {
    error_code ignored;
    lowest_layer().socket().cancel(ignored);
  }
  write_done_.cancel();
}

}  // namespace talvane::net
