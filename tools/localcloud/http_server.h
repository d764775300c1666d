#pragma once
// The one listener of talvane-localcloud: HTTP/1.1 and websocket upgrades on the same port,
// served by a small thread pool. Before a service runs, the server answers browser preflights,
// "/health" and "/control/...", records the request, waits out any configured delay and applies
// any fault planned for the path.

#include <memory>
#include <string>

#include "backend/common/result.h"
#include "tools/localcloud/fault_plan.h"
#include "tools/localcloud/request_log.h"
#include "tools/localcloud/service_router.h"

namespace talvane::localcloud {

struct ServerParts {
  const ServiceRouter& router;
  FaultPlan& faults;
  RequestLog& log;
  Handler control;  // answers every path under "/control"
};

class HttpServer {
 public:
  static constexpr std::size_t kMaxBodyBytes = 32 * 1024 * 1024;

  explicit HttpServer(ServerParts parts);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `host`:`port` (0 picks a free port) and starts serving; returns the bound port.
  Result<int> start(const std::string& host, int port, int threads);
  // Stops accepting, ends every connection and joins the threads. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvane::localcloud
