#pragma once
// The backend's websocket client: one connection driven by Asio coroutines on the caller's event
// loop, over TLS (wss://) with peer verification, or plain (ws://) to a loopback host only, so
// that credentials never cross a network in the clear. Errors are sentences that name the host
// at most: never a header, query or path, which may carry keys or tokens.

#include <utility>  // Asio 1.74 uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "backend/net/http_message.h"
#include "backend/net/websocket_url.h"

namespace talvane::net {

struct WebsocketMessage {
  bool text = false;
  std::string data;
};

// How a read ended when no message came.
struct WebsocketEnd {
  bool closed_by_peer = false;  // a close frame arrived
  int close_code = 0;           // its code (0 when none was given)
  std::string reason;           // its reason
  std::string error;            // otherwise, what broke, as a sentence
};

class WebsocketClient {
 public:
  // `tls` is used for wss:// and must outlive the client.
  WebsocketClient(boost::asio::any_io_executor executor, boost::asio::ssl::context& tls);
  ~WebsocketClient();
  WebsocketClient(const WebsocketClient&) = delete;
  WebsocketClient& operator=(const WebsocketClient&) = delete;

  // Resolves, connects, shakes hands (TLS, then the upgrade) with `headers` on the request.
  // A refused upgrade names its HTTP status.
  boost::asio::awaitable<Status> connect(const WebsocketUrl& url, const Headers& headers,
                                         std::chrono::milliseconds timeout);

  // The next message, or how the connection ended. Messages have no size limit beyond
  // `max_message_bytes`.
  boost::asio::awaitable<Result<WebsocketMessage>> read(WebsocketEnd& end);

  // One message. Writes from several coroutines are sent one after another.
  boost::asio::awaitable<Status> write(bool text, std::string_view data);

  // The closing handshake, bounded by one second; errors are ignored.
  boost::asio::awaitable<void> close();

  // Aborts every pending operation now (from the client's event loop only).
  void cancel();

  void set_max_message_bytes(std::size_t limit);

 private:
  using PlainSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
  using TlsSocket =
      boost::beast::websocket::stream<boost::asio::ssl::stream<boost::beast::tcp_stream>>;

  boost::beast::tcp_stream& lowest_layer();

  boost::asio::any_io_executor executor_;
  boost::asio::ssl::context& tls_;
  std::unique_ptr<PlainSocket> plain_;
  std::unique_ptr<TlsSocket> secure_;
  std::string host_;
  std::size_t max_message_bytes_ = 16 * 1024 * 1024;
  bool writing_ = false;
  boost::asio::steady_timer write_done_;
};

}  // namespace talvane::net
