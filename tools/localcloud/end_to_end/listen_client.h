/*
 * Drives the transcription websocket from tests over a Beast stream on loopback. connect must come
 * first: it sets socket timeouts and the optional Authorization header before the handshake. Sends
 * are blocking writes. read runs an asynchronous read on the client's own io_context for a bounded
 * time and closes the socket when that time runs out. Its outcome feeds closed_cleanly and
 * timed_out, while close_code and close_reason report the close frame the stream recorded.
 */
#pragma once
// A client of the transcription websocket for tests, every wait bounded.

#include <sys/socket.h>
#include <sys/time.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tools/localcloud/server/asio_beast.h"

namespace talvane::localcloud {

class ListenClient {
 public:
  // 101 when the upgrade succeeded.
  int connect(int port, const std::string& target, const std::string& authorization) {
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    if (ec) return -1;
    // Bounds the blocking handshake and writes below.
    timeval limit{10, 0};
    int fd = beast::get_lowest_layer(ws_).socket().native_handle();
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // The decorator adds Authorization only when one was given, so a test can open a stream
    // without credentials.
    ws_.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& r) {
      if (!authorization.empty()) r.set(http::field::authorization, authorization);
    }));
    websocket::response_type response;
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
    ws_.handshake(response, "127.0.0.1", target, ec);
    return ec ? -1 : response.result_int();
  }

  void send_audio(double seconds, int rate = 16000) {
    // Each message is 10 ms of silence: rate/100 samples of 2 bytes, so 16000 Hz gives 320 zero
    // bytes. The message count is seconds*100 rounded to the nearest whole number, so 1.0 s sends
    // 100 messages.
    std::string block(static_cast<std::size_t>(rate / 100 * 2), '\0');
    ws_.binary(true);
    for (int i = 0; i < static_cast<int>(seconds * 100 + 0.5); ++i) ws_.write(asio::buffer(block));
  }

  // Audio as it is, in one message.
  void send_bytes(std::string_view bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes.data(), bytes.size()));
  }

  void send_text(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }

  // The next message, or nothing when the connection ended or `timeout` passed.
  std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    beast::flat_buffer buffer;
    bool done = false;
    // The handler stores the outcome in error_, which closed_cleanly reads after this call
    // returns.
    ws_.async_read(buffer, [&](boost::system::error_code e, std::size_t) {
      error_ = e;
      done = true;
    });
    // A context that ran out of work stays stopped, so without restart a second read's run_for
    // would return at once.
    io_.restart();
    io_.run_for(timeout);
    if (!done) {
      timed_out_ = true;
      // Closing the socket cancels the pending read. Running the context to completion lets its
      // handler fire while buffer and done, which it captures by reference, are still alive.
      beast::get_lowest_layer(ws_).close();
      io_.restart();
      io_.run();
      return std::nullopt;
    }
    if (error_) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  // The next message, parsed; null when there is none.
  nlohmann::json read_json() {
    auto message = read();
    if (!message) return nullptr;
    // Parses without throwing, so a text that isn't JSON comes back as a discarded value, not as
    // null.
    return nlohmann::json::parse(*message, nullptr, false);
  }

  int close_code() const { return ws_.reason().code; }
  std::string close_reason() const {
    return std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
  }
  // True only when the last read ended because the close handshake finished.
  bool closed_cleanly() const { return error_ == websocket::error::closed; }
  bool timed_out() const { return timed_out_; }

 private:
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  boost::system::error_code error_;
  bool timed_out_ = false;
};

}  // namespace talvane::localcloud
