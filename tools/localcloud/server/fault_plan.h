#pragma once
// Faults and delays that tests arrange for the emulated services: a status for the next calls to
// a path, a stall, a connection cut in the middle of a body, and for websocket streams a close,
// a drop or a malformed message at a given point of the stream. Thread-safe.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace talvane::localcloud {

struct Fault {
  enum class Kind {
    Status,       // answer with `status` and `body` instead of the service
    Stall,        // hold the request for `stall`, then close the connection without an answer;
                  // with `stall_mid_body`, send `after_bytes` of the answer's body first
    Disconnect,   // send the service's answer but cut the connection after `after_bytes` of body
    WsClose,      // close the websocket with `close_code` and `reason`
    WsDrop,       // drop the websocket's TCP connection without a close frame
    WsMalformed,  // send `text` as a text message
    WsStall,      // send nothing more, but keep reading
  };
  Kind kind = Kind::Status;
  std::string prefix;  // matched against the start of the request path
  std::string method;  // empty: any method
  int times = 1;       // how many calls (or websocket connections) it applies to

  int status = 500;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds stall{30000};
  std::size_t after_bytes = 0;
  bool stall_mid_body = false;
  int close_code = 1011;
  std::string reason;
  std::string text;
  double after_stream_seconds = 0;  // websocket faults fire once the stream reaches this point

  bool for_websocket() const {
    return kind == Kind::WsClose || kind == Kind::WsDrop || kind == Kind::WsMalformed ||
           kind == Kind::WsStall;
  }
};

// The JSON form documented in the README.
Result<Fault> parse_fault(const nlohmann::json& document);

class FaultPlan {
 public:
  void add(Fault fault);
  // The first HTTP fault that matches, with one use taken from it.
  std::optional<Fault> take_http(std::string_view method, std::string_view path);
  // Every websocket fault that matches a new connection, one use taken from each.
  std::vector<Fault> take_websocket(std::string_view path);

  // A delay before every answer (for websockets: before every server message) under `prefix`;
  // zero removes it. The longest matching prefix wins.
  void set_latency(std::string prefix, std::chrono::milliseconds delay);
  std::chrono::milliseconds latency(std::string_view path) const;

  nlohmann::json describe() const;
  void clear_faults();
  void reset();

 private:
  mutable std::mutex mutex_;
  std::deque<Fault> faults_;
  std::map<std::string, std::chrono::milliseconds> latencies_;
};

}  // namespace talvane::localcloud
