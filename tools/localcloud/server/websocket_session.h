#pragma once
// The transport of one websocket connection: reads client messages and hands them to the
// conversation, sends its answers in order (each after the configured delay), watches for an
// idle client, and carries out websocket faults once the stream reaches their point.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "tools/localcloud/server/asio_beast.h"
#include "tools/localcloud/server/fault_plan.h"
#include "tools/localcloud/server/service_router.h"

namespace talvane::localcloud {

// Completes the upgrade of `request` on `stream` and runs the conversation until the
// connection ends.
asio::awaitable<void> run_websocket(beast::tcp_stream stream,
                                    http::request<http::string_body> request,
                                    std::unique_ptr<WebsocketConversation> conversation,
                                    std::vector<Fault> faults,
                                    std::function<std::chrono::milliseconds()> latency);

}  // namespace talvane::localcloud
