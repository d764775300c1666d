#pragma once
// Which emulated service answers a request. Services register under a path prefix before the
// server starts; a request goes to the longest prefix that is its whole path or is followed by
// "/" in it, and the handler sees the path with the prefix removed ("/supabase/auth/v1/user"
// reaches the service under "/supabase" as "/auth/v1/user"). Faults, delays and the request log
// apply before a handler runs, the same for every service.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/localcloud/http/http_types.h"

namespace talvane::localcloud {

// A plain service: one call in, one whole reply out. May be called from several threads at once.
using Handler = std::function<HttpReply(const HttpCall&)>;

// A reply whose body goes out with chunked transfer, chunk by chunk at a pace, the way the speech
// providers stream audio. `reply.body` is ignored when `chunked` is set.
struct ServiceReply {
  HttpReply reply;
  bool chunked = false;
  std::vector<std::string> chunks;
  // Chunks made while the reply goes out, after `chunks`: called on a server thread until it
  // returns nothing, and may block until the next chunk is made.
  std::function<std::optional<std::string>()> next_chunk;
  std::chrono::milliseconds chunk_interval{0};
};
using StreamingHandler = std::function<ServiceReply(const HttpCall&)>;

// A reply sent whole.
inline ServiceReply whole_reply(HttpReply reply) {
  ServiceReply out;
  out.reply = std::move(reply);
  return out;
}

// One server message of a websocket conversation.
struct WebsocketAction {
  enum class Kind { Text, Close, Drop };
  Kind kind = Kind::Text;
  std::string text;  // the message, or the close reason
  int close_code = 1000;

  static WebsocketAction message(std::string text) { return {Kind::Text, std::move(text), 0}; }
  static WebsocketAction close(int code, std::string reason) {
    return {Kind::Close, std::move(reason), code};
  }
  static WebsocketAction drop() { return {Kind::Drop, {}, 0}; }
};

// The protocol side of one websocket connection. The transport calls it from one thread at a
// time and sends what it returns, in order.
class WebsocketConversation {
 public:
  virtual ~WebsocketConversation() = default;
  virtual std::vector<WebsocketAction> received_text(std::string_view text) = 0;
  virtual std::vector<WebsocketAction> received_binary(std::string_view bytes) = 0;
  // Nothing arrived from the client for `idle_timeout()`.
  virtual std::vector<WebsocketAction> idle() = 0;
  virtual std::chrono::milliseconds idle_timeout() const = 0;
  // How far the client's stream has got, in seconds; websocket faults fire by it.
  virtual double stream_seconds() const = 0;
  // The connection is over; `how` says why, for the records.
  virtual void ended(const std::string& how) = 0;
};

// The answer to a websocket upgrade: a refusal sent as a plain HTTP reply, or a conversation.
struct WebsocketOpening {
  std::optional<HttpReply> refusal;
  std::unique_ptr<WebsocketConversation> conversation;
};
using WebsocketHandler = std::function<WebsocketOpening(const HttpCall&)>;

class ServiceRouter {
 public:
  // Prefixes start with "/" and do not end with one. Registering a prefix again replaces it.
  void add_service(const std::string& prefix, Handler handler);
  void add_streaming_service(const std::string& prefix, StreamingHandler handler);
  void add_websocket_service(const std::string& prefix, WebsocketHandler handler);

  struct Route {
    const StreamingHandler* http = nullptr;
    const WebsocketHandler* websocket = nullptr;
    std::string prefix;
    std::string rest;  // the path below the prefix, "/" at least
  };
  std::optional<Route> find(std::string_view path) const;

  // Runs the service for `call` (whose path still carries the prefix). Unknown paths, and
  // handlers that throw, give a JSON error reply instead.
  ServiceReply dispatch(const HttpCall& call) const;

  std::vector<std::string> prefixes() const;

 private:
  struct Entry {
    StreamingHandler http;
    WebsocketHandler websocket;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace talvane::localcloud
