/*
 * Runs one upgraded connection as three coroutines on the stream's executor, sharing one session
 * object. run completes the handshake, spawns the writer and, if the conversation has an idle
 * timeout, the idle watcher, then becomes the reader. Reader and watcher pass the conversation's
 * actions to enqueue, which stamps them with a latency-based due time and wakes the writer to send
 * them in order. A queued close or drop, or a stall, makes enqueue refuse more. When reading ends,
 * the reader stops the other two and tells the conversation how the connection ended.
 */
#include "tools/localcloud/server/websocket_session.h"

#include <deque>
#include <string>

namespace talvane::localcloud {
namespace {

using Clock = std::chrono::steady_clock;
using asio::use_awaitable;
using boost::system::error_code;

// A bigger message makes the read fail, which ends the connection.
constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

// Everything of one connection runs on the connection's strand, so nothing here needs a lock.
class WebsocketSession : public std::enable_shared_from_this<WebsocketSession> {
 public:
  WebsocketSession(beast::tcp_stream stream, std::unique_ptr<WebsocketConversation> conversation,
                   std::vector<Fault> faults, std::function<std::chrono::milliseconds()> latency)
      : ws_(std::move(stream)),
        conversation_(std::move(conversation)),
        faults_(std::move(faults)),
        latency_(std::move(latency)),
        wake_(ws_.get_executor()),
        idle_(ws_.get_executor()) {}

  asio::awaitable<void> run(std::shared_ptr<WebsocketSession> self,
                            http::request<http::string_body> request) {
    // The TCP stream's own timeout is switched off, so only the websocket timeouts set below
    // apply.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(5);
    // No built-in idle timeout or pings: idleness is left to the conversation through idle_watch.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMaxMessageBytes);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "talvane-localcloud");
    }));
    error_code ec;
    co_await ws_.async_accept(request, asio::redirect_error(use_awaitable, ec));
    // After a failed handshake neither writer nor watcher exists yet, so only the conversation is
    // told.
    if (ec) {
      conversation_->ended("handshake failed: " + ec.message());
      co_return;
    }
    auto executor = ws_.get_executor();
    // The detached coroutines hold `self`, so the session outlives run and each coroutine outlives
    // the others.
    asio::co_spawn(executor, writer(self), asio::detached);
    if (conversation_->idle_timeout().count() > 0) {
      idle_deadline_ = Clock::now() + conversation_->idle_timeout();
      asio::co_spawn(executor, idle_watch(self), asio::detached);
    }
    // Faults set at zero seconds fire before the first client message.
    fire_due_faults();
    co_await reader();
  }

 private:
  asio::awaitable<void> reader() {
    error_code ec;
    for (;;) {
      beast::flat_buffer buffer;
      co_await ws_.async_read(buffer, asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      // The deadline moves forward on every message without touching the timer; idle_watch rearms
      // when the timer fires early.
      idle_deadline_ = Clock::now() + conversation_->idle_timeout();
      // Once closing, messages are still read, so the close handshake or disconnect is seen, but
      // the conversation no longer gets them.
      if (closing_) continue;
      std::string data = beast::buffers_to_string(buffer.data());
      enqueue(ws_.got_text() ? conversation_->received_text(data)
                             : conversation_->received_binary(data));
      fire_due_faults();
    }
    stopped_ = true;
    // Cancelling both timers wakes their coroutines, so they see stopped_ and return.
    wake_.cancel();
    idle_.cancel();
    conversation_->ended(end_description(ec));
  }

  asio::awaitable<void> writer(std::shared_ptr<WebsocketSession> /*keep alive*/) {
    error_code ec;
    while (!stopped_) {
      if (queue_.empty() || queue_.front().due > Clock::now()) {
        // An empty queue waits without end until enqueue's cancel wakes it. The wait's error is
        // ignored because the loop checks again.
        wake_.expires_at(queue_.empty() ? Clock::time_point::max() : queue_.front().due);
        co_await wake_.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      WebsocketAction action = std::move(queue_.front().action);
      queue_.pop_front();
      if (action.kind == WebsocketAction::Kind::Text) {
        // The frame type is set before each write because the stream keeps the last setting.
        ws_.text(true);
        co_await ws_.async_write(asio::buffer(action.text),
                                 asio::redirect_error(use_awaitable, ec));
        if (ec) co_return;
      } else if (action.kind == WebsocketAction::Kind::Close) {
        closed_by_server_ = true;
        // Kept for end_description: code 4001 with reason "bye" gives "4001 bye".
        sent_close_ = std::to_string(action.close_code);
        if (!action.text.empty()) sent_close_ += " " + action.text;
        websocket::close_reason reason(static_cast<websocket::close_code>(action.close_code),
                                       action.text);
        // The writer ends after the close; the reader's pending read then ends and reports the
        // connection over.
        co_await ws_.async_close(reason, asio::redirect_error(use_awaitable, ec));
        co_return;
      } else {
        dropped_ = true;
        // No close frame is sent: the socket is shut and closed, so the client sees an abrupt loss
        // and the reader's read fails.
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
        co_return;
      }
    }
  }

  asio::awaitable<void> idle_watch(std::shared_ptr<WebsocketSession> /*keep alive*/) {
    error_code ec;
    while (!stopped_ && !closing_) {
      idle_.expires_at(idle_deadline_);
      co_await idle_.async_wait(asio::redirect_error(use_awaitable, ec));
      if (stopped_ || closing_) co_return;
      // Example: timeout 10 s, and a message at 4 s moves the deadline to 14 s. The timer fires at
      // 10 s, finds now before the deadline and rearms to 14 s.
      if (Clock::now() >= idle_deadline_) {
        // idle() is called at most once per connection; the watcher ends after it.
        enqueue(conversation_->idle());
        co_return;
      }
    }
  }

  void enqueue(std::vector<WebsocketAction> actions) {
    if (actions.empty() || closing_ || silent_) return;
    // One due time covers the whole batch, so its actions go out together and in order.
    auto due = Clock::now() + latency_();
    for (auto& action : actions) {
      if (closing_) break;
      // The first close or drop in a batch is queued and ends the batch: [text, close, text]
      // queues only the first two.
      closing_ = action.kind != WebsocketAction::Kind::Text;
      queue_.push_back({due, std::move(action)});
    }
    wake_.cancel();
  }

  // Websocket faults fire once the client's stream has reached their point.
  void fire_due_faults() {
    double reached = conversation_->stream_seconds();
    for (auto it = faults_.begin(); it != faults_.end();) {
      // A fault fires once the conversation's stream position reaches its point. It is then
      // erased, so it fires once, and faults fire in list order.
      if (it->after_stream_seconds > reached) {
        ++it;
        continue;
      }
      if (it->kind == Fault::Kind::WsClose) {
        enqueue({WebsocketAction::close(it->close_code, it->reason)});
      } else if (it->kind == Fault::Kind::WsDrop) {
        enqueue({WebsocketAction::drop()});
      } else if (it->kind == Fault::Kind::WsStall) {
        // Actions already queued still go out; only later ones are held back.
        silent_ = true;
      } else {
        enqueue({WebsocketAction::message(it->text)});
      }
      it = faults_.erase(it);
    }
  }

  std::string end_description(const error_code& ec) const {
    // Server-side endings are checked first, since after them the read error comes from the
    // server's own close.
    if (dropped_) return "dropped by the server";
    if (closed_by_server_) return "closed by the server " + sent_close_;
    if (ec == websocket::error::closed) {
      const auto& reason = ws_.reason();
      std::string how = "closed by the client " + std::to_string(reason.code);
      if (!reason.reason.empty()) {
        how += " " + std::string(reason.reason.data(), reason.reason.size());
      }
      return how;
    }
    return "connection lost: " + ec.message();
  }

  struct Pending {
    Clock::time_point due;
    WebsocketAction action;
  };

  websocket::stream<beast::tcp_stream> ws_;
  std::unique_ptr<WebsocketConversation> conversation_;
  std::vector<Fault> faults_;
  std::function<std::chrono::milliseconds()> latency_;
  asio::steady_timer wake_;
  asio::steady_timer idle_;
  std::deque<Pending> queue_;
  Clock::time_point idle_deadline_ = Clock::time_point::max();
  bool stopped_ = false;
  bool closing_ = false;  // a close or drop is queued: nothing more goes out
  bool silent_ = false;   // a stall fault fired: nothing more goes out, reading goes on
  bool closed_by_server_ = false;
  std::string sent_close_;
  bool dropped_ = false;
};

}  // namespace

asio::awaitable<void> run_websocket(beast::tcp_stream stream,
                                    http::request<http::string_body> request,
                                    std::unique_ptr<WebsocketConversation> conversation,
                                    std::vector<Fault> faults,
                                    std::function<std::chrono::milliseconds()> latency) {
  auto session = std::make_shared<WebsocketSession>(std::move(stream), std::move(conversation),
                                                    std::move(faults), std::move(latency));
  co_await session->run(session, std::move(request));
}

}  // namespace talvane::localcloud
