#pragma once
// The one listener of talvane-localcloud: HTTP/1.1 and websocket upgrades on the same port,
// served by a small thread pool. Before a service runs, the server refuses requests that are not
// addressed to this computer or come from a foreign page (request_guard.h), answers browser
// preflights, "/health" and "/control/...", records the request, waits out any configured delay
// and applies any fault planned for the path.

#include <chrono>
#include <memory>
#include <string>

#include "common/result.h"
#include "tools/localcloud/server/fault_plan.h"
#include "tools/localcloud/server/request_log.h"
#include "tools/localcloud/server/service_router.h"

namespace talvane::localcloud {

struct ServerParts {
  const ServiceRouter& router;
  FaultPlan& faults;
  RequestLog& log;
  Handler control;  // answers every path under "/control"
  // Longest wait for a request's header and body; a client that declares a body and never sends
  // it loses the connection then.
  std::chrono::milliseconds read_timeout{10000};
};

class HttpServer {
 public:
  static constexpr std::size_t kMaxBodyBytes = 32 * 1024 * 1024;

  explicit HttpServer(ServerParts parts);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `host`:`port` (0 picks a free port) and starts serving; returns the bound port.
  // Requests are answered when their Host is a loopback name or `host`.
  Result<int> start(const std::string& host, int port, int threads);
  // Stops accepting, ends every connection and joins the threads. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvane::localcloud
