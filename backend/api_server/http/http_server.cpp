#include "backend/api_server/http/http_server.h"

#include <sys/resource.h>

#include <utility>  // Asio 1.74 uses std::exchange without including it

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "backend/api_server/http/worker_pool.h"

namespace talvane::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

// How long a refused connection is drained before it closes: closing with unread bytes makes the
// kernel reset the connection, and the client would lose the refusal it has not read yet. The
// drain ends early once the client has been quiet for a moment.
constexpr auto kDrainTime = std::chrono::seconds(5);
constexpr auto kDrainQuiet = std::chrono::milliseconds(300);

// Every idle connection holds a descriptor; allow as many as the system lets this process have.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The status the server answers a request it could not read with; 0 when the client went away
// or timed out and gets nothing.
int refusal_status(const error_code& ec) {
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;
  if (ec.category() == http::make_error_code(http::error::bad_method).category()) return 400;
  return 0;
}

// The parser accepts a Content-Length given twice with the same value; a request whose length can
// be read two ways is refused instead, as is one that names both a length and a transfer coding.
bool framing_is_sound(const http::request_header<>& header) {
  auto lengths = header.count(http::field::content_length);
  if (lengths > 1) return false;
  if (lengths == 1) {
    auto value = header[http::field::content_length];
    if (value.empty() || value.find_first_not_of("0123456789") != beast::string_view::npos) {
      return false;
    }
    if (header.count(http::field::transfer_encoding) > 0) return false;
  }
  return true;
}

HttpRequest to_http_request(http::request<http::string_body>&& message) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  set_target(request, std::string_view(message.target().data(), message.target().size()));
  for (const auto& field : message) {
    request.set_header(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(message.body());
  return request;
}

}  // namespace

struct HttpServer::Impl {
  Impl(Handler h, Refusal r, AnswersAtOnce a, HttpServerLimits l)
      : handler(std::move(h)),
        refusal(std::move(r)),
        answers_at_once(std::move(a)),
        limits(l),
        workers(l.workers) {}

  void accept();
  // The handler's answer, or the server's 500 when the handler threw.
  ApiResponse answer(HttpRequest& request) const {
    try {
      return handler(request);
    } catch (...) {
      return refusal(500, request.header("Origin"));
    }
  }

  Handler handler;
  Refusal refusal;
  AnswersAtOnce answers_at_once;
  HttpServerLimits limits;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_pause{io};
  bool bound = false;
  // Last, so it is stopped first: its jobs hold connections that live on `io`.
  WorkerPool workers;
};

namespace {

// One client connection. Every step runs on the connection's strand; the handler runs on a
// worker and posts its answer back.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, HttpServer::Impl& server)
      : stream_(std::move(socket)), server_(server) {}

  void start() { read_header(); }

 private:
  void read_header() {
    head_only_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.max_header_bytes));
    parser_->body_limit(server_.limits.max_body_bytes);
    stream_.expires_after(server_.limits.header_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Connection::on_header, shared_from_this()));
  }

  void on_header(error_code ec, size_t) {
    if (ec) return refuse(ec);
    if (!framing_is_sound(parser_->get())) return refuse(http::error::bad_content_length);
    if (parser_->is_done()) return handle();
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      // libcurl holds a body back for a second unless told to go on.
      continue_ = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      stream_.expires_after(server_.limits.write_timeout);
      http::async_write(stream_, *continue_,
                        [self = shared_from_this()](error_code write_ec, size_t) {
                          self->continue_.reset();
                          if (write_ec) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    stream_.expires_after(server_.limits.body_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Connection::on_body, shared_from_this()));
  }

  void on_body(error_code ec, size_t) {
    if (ec) return refuse(ec);
    handle();
  }

  void handle() {
    // No deadline while a worker runs the handler: a slow endpoint is not the client's fault.
    stream_.expires_never();
    keep_alive_ = parser_->get().keep_alive();
    head_only_ = parser_->get().method() == http::verb::head;
    auto request = std::make_shared<HttpRequest>(to_http_request(parser_->release()));
    parser_.reset();
    if (server_.answers_at_once && server_.answers_at_once(*request)) {
      return write(server_.answer(*request), keep_alive_);
    }
    server_.workers.submit([self = shared_from_this(), request] {
      auto answer = self->server_.answer(*request);
      auto executor = self->stream_.get_executor();
      asio::post(executor, [self, answer = std::move(answer)]() mutable {
        self->write(std::move(answer), self->keep_alive_);
      });
    });
  }

  void refuse(const error_code& ec) {
    int status = refusal_status(ec);
    if (status == 0) return close();
    std::string origin;
    if (parser_ && parser_->is_header_done()) {
      origin = std::string(parser_->get()[http::field::origin]);
    }
    // Bytes of the bad request may still be arriving; the connection cannot go on after them.
    draining_ = true;
    write(server_.refusal(status, origin), /*keep_alive=*/false);
  }

  void write(ApiResponse answer, bool keep_alive) {
    ++answered_;
    if (answered_ >= server_.limits.max_requests_per_connection) keep_alive = false;
    // Header names in sorted order, as the service has always sent them.
    auto fields = std::move(answer.headers);
    fields.emplace_back("Content-Type", answer.content_type);
    fields.emplace_back("Content-Length", std::to_string(answer.body.size()));
    if (keep_alive) {
      fields.emplace_back("Keep-Alive", keep_alive_value());
    } else {
      fields.emplace_back("Connection", "close");
    }
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto& a, const auto& b) { return beast::iless()(a.first, b.first); });
    response_.emplace();
    auto& response = *response_;
    response.version(11);
    response.result(static_cast<unsigned>(answer.status));
    for (const auto& [name, value] : fields) response.insert(name, value);
    if (!head_only_) response.body() = std::move(answer.body);
    stream_.expires_after(server_.limits.write_timeout);
    http::async_write(stream_, response,
                      [self = shared_from_this(), keep_alive](error_code ec, size_t) {
                        self->response_.reset();
                        if (ec) return self->close();
                        if (!keep_alive) return self->finish();
                        self->read_header();
                      });
  }

  // Ends a connection after its last answer: the sending side first, then whatever the client
  // still sends is read and dropped until it closes or the drain time is over.
  void finish() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (!draining_) return close();
    drain(std::chrono::steady_clock::now() + kDrainTime);
  }

  void drain(std::chrono::steady_clock::time_point until) {
    if (std::chrono::steady_clock::now() >= until) return close();
    stream_.expires_after(kDrainQuiet);
    stream_.async_read_some(buffer_.prepare(16 * 1024),
                            [self = shared_from_this(), until](error_code ec, size_t) {
                              if (ec) return self->close();
                              self->drain(until);
                            });
  }

  std::string keep_alive_value() const {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(server_.limits.header_timeout).count();
    return "timeout=" + std::to_string(seconds) +
           ", max=" + std::to_string(server_.limits.max_requests_per_connection);
  }

  void close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  HttpServer::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  std::shared_ptr<http::response<http::empty_body>> continue_;
  bool keep_alive_ = true;
  bool head_only_ = false;
  bool draining_ = false;
  int answered_ = 0;
};

}  // namespace

void HttpServer::Impl::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: wait a little instead of spinning.
      accept_pause.expires_after(std::chrono::milliseconds(50));
      accept_pause.async_wait([this](error_code) { accept(); });
      return;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Connection>(std::move(socket), *this)->start();
    accept();
  });
}

HttpServer::HttpServer(Handler handler, Refusal refusal, AnswersAtOnce answers_at_once,
                       HttpServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(refusal),
                                   std::move(answers_at_once), limits)) {}

HttpServer::~HttpServer() {
  stop();
}

Result<int> HttpServer::bind(const std::string& host, int port) {
  error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) {
    // A host name ("localhost") rather than an address.
    tcp::resolver resolver(impl_->io);
    auto found = resolver.resolve(host, std::to_string(port), ec);
    if (!ec && !found.empty()) address = found.begin()->endpoint().address();
  }
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto& acceptor = impl_->acceptor;
  if (!ec) acceptor.open(endpoint.protocol(), ec);
  // SO_REUSEADDR only: with SO_REUSEPORT a second server could bind the same port, and a taken
  // port would go unnoticed.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return Error{"cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message()};
  }
  raise_open_file_limit();
  impl_->bound = true;
  return static_cast<int>(acceptor.local_endpoint().port());
}

bool HttpServer::serve() {
  if (!impl_->bound) return false;
  impl_->accept();
  std::vector<std::thread> others;
  for (int i = 1; i < impl_->limits.io_threads; ++i) {
    others.emplace_back([this] { impl_->io.run(); });
  }
  impl_->io.run();
  for (auto& thread : others) thread.join();
  impl_->workers.stop();
  return true;
}

void HttpServer::stop() {
  impl_->io.stop();
}

}  // namespace talvane::api
