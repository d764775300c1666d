#pragma once
// The shell's own two requests to the backend, written by hand on a plain TCP connection: the
// health probe and the session stop. No HTTP library: the bytes are fixed.

#include <chrono>
#include <string>
#include <string_view>

namespace talvane::desktop {

inline constexpr int kBackendPort = 8790;

// Exact request bytes for a backend on 127.0.0.1:`port`.
std::string health_request(int port);
std::string session_stop_request(int port);

// Whether a whole response says the backend is healthy: a "HTTP/1.1 200" status line and the
// compact member "ok":true somewhere in it.
bool is_healthy_response(std::string_view response);

// GET /api/health; any failure (refused, time-out, bad UTF-8) is false.
bool backend_health_ok(int port = kBackendPort);

// POST /api/session/stop; every error is ignored.
void request_backend_session_stop(int port = kBackendPort);

}  // namespace talvane::desktop
