#pragma once
// Shutdown on SIGTERM and SIGINT: the active translation session is stopped first, then the
// server stops and the process exits with status 0.

#include <functional>
#include <string>

namespace talvane::api {

// Blocks SIGTERM and SIGINT in the calling thread; call it first in main, before any thread
// starts, so that only the shutdown thread receives them.
void block_shutdown_signals();

// Starts the thread that waits for the signals. On one it calls
// stop_active_session("signal <number>"), then stop_server until the server has stopped.
void start_shutdown_thread(std::function<void(const std::string& reason)> stop_active_session,
                           std::function<void()> stop_server);

// Tells the shutdown thread that serving has ended.
void mark_serving_ended();

}  // namespace talvane::api
