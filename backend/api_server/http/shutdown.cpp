/*
 * Sends SIGTERM and SIGINT to one detached thread that takes them with sigwait instead of a signal
 * handler. This works only when every other thread has them blocked. serving_ended is the flag
 * shared with mark_serving_ended, and it ends the thread's stop loop.
 */
#include "backend/api_server/http/shutdown.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace talvane::api {
namespace {

std::atomic<bool> serving_ended{false};

sigset_t shutdown_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void block_shutdown_signals() {
  auto set = shutdown_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void start_shutdown_thread(std::function<void(const std::string& reason)> stop_active_session,
                           std::function<void()> stop_server) {
  std::thread([stop_active_session = std::move(stop_active_session),
               stop_server = std::move(stop_server)] {
    auto set = shutdown_signals();
    int signal_number = 0;
    // If sigwait fails, the thread returns without stopping anything.
    if (sigwait(&set, &signal_number) != 0) return;
    if (stop_active_session) stop_active_session("signal " + std::to_string(signal_number));
    // The server may not be listening yet; keep asking until serving has ended.
    while (!serving_ended.load()) {
      // If mark_serving_ended is never called, this loop keeps calling stop_server every 20 ms for
      // the life of the process.
      stop_server();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }).detach();
}

void mark_serving_ended() {
  serving_ended.store(true);
}

}  // namespace talvane::api
