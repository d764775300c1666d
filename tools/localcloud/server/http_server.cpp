/*
 * Runs the HTTP/1.1 listener as Boost.Asio coroutines on one io_context shared by a pool of
 * threads. accept_loop gives each socket its own strand and spawns serve, which reads requests one
 * after another. It reads the header first so refusal_at_door can turn a request away before its
 * body arrives, then the body, then hands an upgrade to upgrade or a plain request to answer. Both
 * consult the shared FaultPlan for delay and faults, log service calls and dispatch to the
 * ServiceRouter. Every reply leaves through write, which can also cut an answer short.
 */
#include "tools/localcloud/server/http_server.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <thread>
#include <vector>

#include "tools/localcloud/http/cors_policy.h"
#include "tools/localcloud/http/replies.h"
#include "tools/localcloud/http/request_target.h"
#include "tools/localcloud/server/asio_beast.h"
#include "tools/localcloud/server/request_guard.h"
#include "tools/localcloud/server/websocket_session.h"

namespace talvane::localcloud {
namespace {

using asio::use_awaitable;
using boost::system::error_code;
using Request = http::request<http::string_body>;

// Reset before each write and each chunk, so a client that stops reading loses the connection
// after 30 seconds without progress.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr std::chrono::milliseconds kNoHold{0};

// Where a faulted answer stops: after `after_bytes` of body, held open for `hold`.
struct Cut {
  std::size_t after_bytes;
  std::chrono::milliseconds hold;
};

// Each field is assigned by name into the headers map, so a repeated header keeps only its last
// value.
HttpCall to_call(const Request& request) {
  HttpCall call;
  call.method = std::string(request.method_string());
  auto target = parse_target(std::string_view(request.target().data(), request.target().size()));
  call.path = std::move(target.path);
  call.query = std::move(target.query);
  for (const auto& field : request) {
    call.headers[std::string(field.name_string())] = std::string(field.value());
  }
  call.body = request.body();
  return call;
}

// Arguments of a co_await are named locals, never temporaries: g++ 12 may destroy a temporary
// with a destructor twice when it lives across a suspension.

// Statuses whose answers carry no body.
bool bodiless(int status) {
  // 1xx, 204 and 304 answers get neither a Content-Type nor a body.
  return status < 200 || status == 204 || status == 304;
}

template <typename Body>
void set_head(http::response<Body>& head, const HttpReply& reply, unsigned version,
              bool keep_alive) {
  head.version(version);
  head.result(static_cast<unsigned>(reply.status));
  head.set(http::field::server, "talvane-localcloud");
  if (!reply.content_type.empty() && !bodiless(reply.status)) {
    head.set(http::field::content_type, reply.content_type);
  }
  for (const auto& [name, value] : reply.headers) head.insert(name, value);
  head.keep_alive(keep_alive);
}

ServiceReply fault_reply(const Fault& fault) {
  HttpReply reply;
  reply.status = fault.status;
  reply.content_type = fault.content_type;
  reply.body = fault.body;
  return whole_reply(reply);
}

}  // namespace

struct HttpServer::Impl {
  explicit Impl(ServerParts p) : parts(std::move(p)) {}

  ServerParts parts;
  std::string own_host;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;

  // Ends once stop closes the acceptor; each socket gets its own strand so one connection's steps
  // never run on two pool threads at once.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket(asio::make_strand(io));
      error_code ec;
      co_await acceptor.async_accept(socket, asio::redirect_error(use_awaitable, ec));
      if (!acceptor.is_open()) co_return;
      if (ec) {
        // Out of descriptors and the like: wait a little instead of spinning.
        asio::steady_timer pause(io, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      auto executor = socket.get_executor();
      asio::co_spawn(executor, serve(beast::tcp_stream(std::move(socket))), asio::detached);
    }
  }

  asio::awaitable<void> serve(beast::tcp_stream stream) {
    beast::flat_buffer buffer;
    try {
      for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(kMaxBodyBytes);
        // One deadline, set here, covers both the header read and the body read of this request.
        stream.expires_after(parts.read_timeout);
        error_code ec;
        co_await http::async_read_header(stream, buffer, parser,
                                         asio::redirect_error(use_awaitable, ec));
        // A request that must not be answered is refused before its body is read.
        if (!ec) {
          // own_host is written by start before any thread runs; a refusal is sent without
          // keep-alive and ends the connection.
          if (auto refusal = refusal_at_door(to_call(parser.get()), own_host)) {
            ServiceReply answer = whole_reply(std::move(*refusal));
            const bool head = parser.get().method() == http::verb::head;
            co_await write(stream, std::move(answer), parser.get().version(), false, head,
                           std::nullopt);
            break;
          }
        }
        // The header read may already have pulled in the whole body; only an unfinished parser
        // reads on.
        if (!ec && !parser.is_done()) {
          // libcurl holds back bodies over 1 KB for a second unless told to go on.
          if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            http::response<http::empty_body> go_on(http::status::continue_, 11);
            co_await http::async_write(stream, go_on, use_awaitable);
          }
          co_await http::async_read(stream, buffer, parser,
                                    asio::redirect_error(use_awaitable, ec));
        }
        if (ec) {
          co_await refuse_unreadable(stream, ec);
          break;
        }
        Request request = parser.release();
        HttpCall call = to_call(request);
        // The stream moves into upgrade, so serve must return rather than loop or shut the socket
        // down.
        if (websocket::is_upgrade(request)) {
          co_await upgrade(std::move(stream), std::move(request), std::move(call));
          co_return;
        }
        if (!co_await answer(stream, call, request.version(), request.keep_alive())) break;
      }
      // Reached on every break; an exception thrown by a write skips this and lands in the catch.
      error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    } catch (const std::exception&) {
      // A connection that fails mid-way only ends itself.
    }
  }

  // Bad requests get a JSON error; a client that went away or timed out gets nothing.
  asio::awaitable<void> refuse_unreadable(beast::tcp_stream& stream, const error_code& ec) {
    // A body over kMaxBodyBytes gives body_limit and 413. Any other http-category error, such as a
    // bad header line, gives 400. end_of_stream and partial_message mean the client went away, and
    // timeouts come from another category; all of these leave status 0 and no answer.
    int status = 0;
    if (ec == http::error::body_limit) {
      status = 413;
    } else if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message) {
      status = 400;
    }
    if (status == 0) co_return;
    HttpReply reply = json_error(
        status == 413 ? "the request body is too large" : "malformed HTTP request: " + ec.message(),
        status);
    ServiceReply refusal = whole_reply(std::move(reply));
    co_await write(stream, std::move(refusal), 11, false, false, std::nullopt);
  }

  // Answers one plain request; false when the connection must close afterwards.
  asio::awaitable<bool> answer(beast::tcp_stream& stream, const HttpCall& call, unsigned version,
                               bool keep_alive) {
    ServiceReply reply;
    std::optional<Cut> cut;
    // Preflight answers carry their cross-origin headers already; the control API's carry none.
    bool add_cors = !is_control_path(call.path);
    if (is_preflight(call)) {
      reply.reply = preflight_reply(call);
      add_cors = false;
    } else if (call.path == "/health") {
      reply.reply.body = R"({"ok": true})";
    } else if (is_control_path(call.path)) {
      reply.reply = control(call);
    } else {
      // The call is logged before the delay and the fault lookup, so faulted and stalled calls
      // still appear in the log, and the delay comes before any fault.
      parts.log.add(call);
      co_await delay(parts.faults.latency(call.path));
      auto fault = parts.faults.take_http(call.method, call.path);
      // Returns false without writing, so serve shuts the connection and the client gets no
      // answer.
      if (fault && fault->kind == Fault::Kind::Stall && !fault->stall_mid_body) {
        co_await delay(fault->stall);
        co_return false;
      }
      if (fault && fault->kind == Fault::Kind::Status) {
        reply = fault_reply(*fault);
      } else {
        reply = parts.router.dispatch(call);
        // Disconnect and mid-body Stall faults still run the service and only cut the write, held
        // for `stall` in the mid-body case and closed at once for Disconnect.
        if (fault) cut = Cut{fault->after_bytes, fault->stall_mid_body ? fault->stall : kNoHold};
      }
    }
    if (add_cors) {
      auto cors = cors_headers(call);
      reply.reply.headers.insert(reply.reply.headers.end(), cors.begin(), cors.end());
    }
    co_return co_await write(stream, reply, version, keep_alive, call.method == "HEAD", cut);
  }

  HttpReply control(const HttpCall& call) {
    try {
      // Exceptions from the control handler become a 500 JSON error instead of ending the
      // connection.
      return parts.control(call);
    } catch (const std::exception& error) {
      return json_error(std::string("the control API failed: ") + error.what(), 500);
    }
  }

  asio::awaitable<void> upgrade(beast::tcp_stream stream, Request request, HttpCall call) {
    // A path with no route, or a route without a websocket handler, gets a 404 and the connection
    // closes.
    auto route = parts.router.find(call.path);
    if (!route || !route->websocket) {
      ServiceReply missing = whole_reply(json_error("no websocket service at " + call.path, 404));
      co_await write(stream, std::move(missing), request.version(), false, false, std::nullopt);
      co_return;
    }
    parts.log.add(call);
    std::string path = call.path;
    co_await delay(parts.faults.latency(path));
    // The handshake is an HTTP GET, so HTTP faults on the path apply to it: Status refuses the
    // upgrade with its answer, while Stall and Disconnect close without answering, Stall after its
    // wait.
    auto fault = parts.faults.take_http("GET", path);
    if (fault && fault->kind == Fault::Kind::Stall) co_await delay(fault->stall);
    if (fault && fault->kind != Fault::Kind::Status) co_return;  // stalled or cut: just close
    WebsocketOpening opening;
    if (fault) {
      opening.refusal = fault_reply(*fault).reply;
    } else {
      HttpCall inner = call;
      // The handler sees the path relative to its route, not the full request path.
      inner.path = route->rest;
      try {
        opening = (*route->websocket)(inner);
      } catch (const std::exception& error) {
        opening.refusal = json_error(std::string("the service failed: ") + error.what(), 500);
      }
    }
    if (opening.refusal || !opening.conversation) {
      HttpReply refusal = opening.refusal.value_or(json_error("no conversation", 500));
      ServiceReply answer = whole_reply(std::move(refusal));
      co_await write(stream, std::move(answer), request.version(), false, false, std::nullopt);
      co_return;
    }
    // Websocket faults are taken only once the upgrade is accepted, so a refused handshake leaves
    // their uses intact.
    auto faults = parts.faults.take_websocket(path);
    FaultPlan& plan = parts.faults;
    // Looks the latency up on each call, so set_latency changes made while the stream runs apply
    // to later server messages.
    std::function<std::chrono::milliseconds()> latency = [&plan, path] {
      return plan.latency(path);
    };
    auto conversation = std::move(opening.conversation);
    co_await run_websocket(std::move(stream), std::move(request), std::move(conversation),
                           std::move(faults), std::move(latency));
  }

  asio::awaitable<void> delay(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
  }

  // Sends `reply`; with `cut`, the body goes out chunked and the connection is held, then cut,
  // once that many body bytes are out. The answer to a HEAD request (`head`) is the head the
  // same GET would get, its Content-Length included, and no body. False when the connection must
  // close.
  asio::awaitable<bool> write(beast::tcp_stream& stream, ServiceReply reply, unsigned version,
                              bool keep_alive, bool head, std::optional<Cut> cut) {
    stream.expires_after(kWriteTimeout);
    std::optional<std::size_t> cut_after;
    if (cut) cut_after = cut->after_bytes;
    // A cut needs a chunked body to stop in, so a whole body becomes one chunk; "abcdef" with
    // after_bytes 4 sends "abcd", holds for `hold`, then shuts the socket.
    if (cut_after && !reply.chunked) {
      reply.chunked = true;
      if (!reply.reply.body.empty()) reply.chunks.push_back(std::move(reply.reply.body));
    }
    if (!reply.chunked) {
      http::response<http::string_body> response;
      set_head(response, reply.reply, version, keep_alive);
      if (!bodiless(reply.reply.status)) response.body() = std::move(reply.reply.body);
      // Content-Length is set from the body here, so the HEAD branch below sends the same length
      // without the body.
      response.prepare_payload();
      if (head) {
        http::response_serializer<http::string_body> serializer(response);
        co_await http::async_write_header(stream, serializer, use_awaitable);
      } else {
        co_await http::async_write(stream, response, use_awaitable);
      }
      co_return keep_alive;
    }
    http::response<http::empty_body> response;
    set_head(response, reply.reply, version, keep_alive);
    response.chunked(true);
    http::response_serializer<http::empty_body> serializer(response);
    co_await http::async_write_header(stream, serializer, use_awaitable);
    if (head) co_return keep_alive;
    std::size_t sent = 0;
    std::size_t index = 0;
    while (true) {
      std::optional<std::string> text;
      if (index < reply.chunks.size()) {
        text = std::move(reply.chunks[index]);
      } else if (reply.next_chunk) {
        text = reply.next_chunk();
      }
      if (!text) break;
      std::string_view chunk = *text;
      if (index++ > 0) co_await delay(reply.chunk_interval);
      // A chunk crossing the cut is trimmed to the bytes still owed; with after_bytes 0 it trims
      // to nothing, so only the header goes out.
      if (cut_after && sent + chunk.size() >= *cut_after)
        chunk = chunk.substr(0, *cut_after - sent);
      if (!chunk.empty()) {
        stream.expires_after(kWriteTimeout);
        auto piece = http::make_chunk(asio::buffer(chunk));
        co_await asio::async_write(stream, piece, use_awaitable);
        sent += chunk.size();
      }
      if (cut_after && sent >= *cut_after) break;
    }
    // A cut answer never gets the final zero-length chunk, so the client sees the body end early;
    // false stops serve from reading another request.
    if (cut) {
      co_await delay(cut->hold);
      error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      stream.close();
      co_return false;
    }
    auto last = http::make_chunk_last();
    co_await asio::async_write(stream, last, use_awaitable);
    co_return keep_alive;
  }
};

HttpServer::HttpServer(ServerParts parts) : impl_(std::make_unique<Impl>(std::move(parts))) {}

HttpServer::~HttpServer() {
  stop();
}

// make_address accepts only an IP literal, not a name; with port 0 the system picks a port and
// local_endpoint reports it.
Result<int> HttpServer::start(const std::string& host, int port, int threads) {
  error_code ec;
  impl_->own_host = host;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return Error{"not an IP address: " + host};
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return Error{"cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message()};
  }
  int bound = acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  // At least one thread runs the io_context, even when `threads` is 0 or negative.
  for (int i = 0; i < std::max(1, threads); ++i) {
    impl_->threads.emplace_back([this] { impl_->io.run(); });
  }
  return bound;
}

void HttpServer::stop() {
  // Stopping the io_context makes every run() return so the joins finish; clearing the threads
  // makes a second stop, as from the destructor, do nothing more.
  impl_->io.stop();
  for (auto& thread : impl_->threads) {
    if (thread.joinable()) thread.join();
  }
  impl_->threads.clear();
  error_code ignored;
  impl_->acceptor.close(ignored);
}

}  // namespace talvane::localcloud
