#include "backend/net/websocket_client.h"

#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace talvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

namespace {

constexpr auto kCloseHandshakeLimit = std::chrono::seconds(1);

bool is_ip_address(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host == "localhost") return true;
  error_code ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

Result<WebsocketUrl> parse_websocket_url(std::string_view url) {
  WebsocketUrl parsed;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    parsed.secure = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    parsed.secure = false;
    rest = url.substr(5);
  } else {
    return Error{"A websocket address must begin with wss:// or ws://"};
  }
  std::size_t path_at = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_at);
  parsed.target = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
  if (parsed.target.front() == '?') parsed.target.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) {
    return Error{"A websocket address must not carry user information"};
  }
  std::string_view port;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error{"The websocket address has a bad host"};
    parsed.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (after.starts_with(":")) port = after.substr(1);
  } else {
    std::size_t colon = authority.rfind(':');
    parsed.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (parsed.host.empty()) return Error{"The websocket address has no host"};
  if (port.empty()) {
    parsed.port = parsed.secure ? "443" : "80";
  } else if (port.find_first_not_of("0123456789") != std::string_view::npos || port.size() > 5) {
    return Error{"The websocket address has a bad port"};
  } else {
    parsed.port = std::string(port);
  }
  if (!parsed.secure && !is_loopback_host(parsed.host)) {
    return Error{"Plain ws:// is allowed only for a loopback host; use wss:// for " + parsed.host};
  }
  return parsed;
}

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
  auto decorate = [headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.set(name, value);
  };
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

asio::awaitable<Status> WebsocketClient::write(bool text, std::string_view data) {
  if (!plain_ && !secure_) co_return Error{"Not connected"};
  // One write at a time: later writers sleep until the current one is done.
  while (writing_) {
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

void WebsocketClient::cancel() {
  if (plain_ || secure_) {
    error_code ignored;
    lowest_layer().socket().cancel(ignored);
  }
  write_done_.cancel();
}

}  // namespace talvane::net
