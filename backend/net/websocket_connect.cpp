/*
 * Opens a websocket connection in stages: resolve the host, open a plain or TLS-wrapped TCP
 * socket, run the TLS handshake for secure addresses, then the HTTP upgrade with the caller's
 * headers. A stage that fails drops the stream it created and returns an error sentence naming the
 * host, so later reads and writes report no connection. The socket's timer bounds the TCP connect
 * and the TLS handshake; the websocket stream's timeout settings cover the upgrade and everything
 * after it.
 */
#include "backend/net/websocket_client.h"

#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace talvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

namespace {

// After a successful upgrade this replaces the upgrade limit, because the websocket stream also
// applies its handshake timeout to the closing handshake.
constexpr auto kCloseHandshakeLimit = std::chrono::seconds(1);

// Server name indication may carry only a host name, so address literals are told apart by whether
// they parse as an IPv4 or IPv6 address.
bool is_ip_address(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

asio::awaitable<Status> WebsocketClient::connect(const WebsocketUrl& url, const Headers& headers,
                                                 std::chrono::milliseconds timeout) {
  host_ = url.host;
  error_code ec;
  asio::ip::tcp::resolver resolver(executor_);
  auto endpoints = co_await resolver.async_resolve(url.host, url.port,
                                                   asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error{"Could not find " + host_ + ": " + ec.message()};

  if (url.secure) {
    secure_ = std::make_unique<TlsSocket>(executor_, tls_);
  } else {
    plain_ = std::make_unique<PlainSocket>(executor_);
  }
  set_max_message_bytes(max_message_bytes_);
  lowest_layer().expires_after(timeout);
  co_await lowest_layer().async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    plain_.reset();
    secure_.reset();
    co_return Error{"Could not connect to " + host_ + ": " + ec.message()};
  }

  if (secure_) {
    auto& tls_stream = secure_->next_layer();
    if (!is_ip_address(url.host)) {
      SSL_set_tlsext_host_name(tls_stream.native_handle(), url.host.c_str());
    }
    tls_stream.set_verify_mode(asio::ssl::verify_peer);
    // The peer's certificate chain must verify and must name url.host; a mismatch makes the
    // handshake below fail.
    tls_stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
    co_await tls_stream.async_handshake(asio::ssl::stream_base::client,
                                        asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      secure_.reset();
      co_return Error{"Secure connection to " + host_ + " failed: " + ec.message()};
    }
  }

  // From here the websocket layer keeps time: the upgrade within the time left, the closing
  // handshake within a second, no idle limit and no pings of our own.
  lowest_layer().expires_never();
  websocket::stream_base::timeout limits;
  limits.handshake_timeout = timeout;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  // The headers are captured by value because the decorator is stored on the stream and runs
  // later, during the handshake.
  auto decorate = [headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.set(name, value);
  };
  // IPv6 hosts contain ':' and get brackets, and the port is added only when it differs from the
  // scheme's default; for example, host ::1 with port 8080 on ws gives [::1]:8080.
  const bool default_port = url.port == (url.secure ? "443" : "80");
  std::string host_header =
      url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (!default_port) host_header += ":" + url.port;

  websocket::response_type response;
  if (secure_) {
    secure_->set_option(limits);
    secure_->set_option(websocket::stream_base::decorator(decorate));
    co_await secure_->async_handshake(response, host_header, url.target,
                                      asio::redirect_error(asio::use_awaitable, ec));
  } else {
    plain_->set_option(limits);
    plain_->set_option(websocket::stream_base::decorator(decorate));
    co_await plain_->async_handshake(response, host_header, url.target,
                                     asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) {
    // The stream's own timer would otherwise keep the event loop busy until it expires.
    plain_.reset();
    secure_.reset();
  }
  // A refused upgrade reports the HTTP status and any body the server sent; response is a local,
  // so it outlives the dropped stream.
  if (ec == websocket::error::upgrade_declined) {
    std::string text =
        "Websocket upgrade refused by " + host_ + ": HTTP " + std::to_string(response.result_int());
    if (!response.body().empty()) text += ": " + response.body();
    co_return Error{std::move(text)};
  }
  if (ec) co_return Error{"Websocket handshake with " + host_ + " failed: " + ec.message()};

  limits.handshake_timeout = kCloseHandshakeLimit;
  if (secure_) {
    secure_->set_option(limits);
  } else {
    plain_->set_option(limits);
  }
  co_return ok_status();
}

}  // namespace talvane::net
