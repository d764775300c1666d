#pragma once
// The browser sign-in hand-over: a page of the hosted web site posts the tokens of a finished
// sign-in to this service, and the desktop interface polls for them. One pending sign-in at a
// time, handed out once, forgotten after 600 s.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/api_server/http/router.h"
#include "common/clock.h"

namespace talvane::api {

inline constexpr std::int64_t kExternalSigninLifetimeSeconds = 600;

class PendingExternalSignin {
 public:
  explicit PendingExternalSignin(const Clock& clock = system_clock()) : clock_(clock) {}

  // Replaces whatever is pending.
  void put(std::string access_token, std::string refresh_token, std::string type);
  // The pending sign-in as {"access_token", "refresh_token", "type"}, emptying the slot; none
  // when nothing is pending or it is older than the lifetime.
  std::optional<nlohmann::json> take();

 private:
  struct Pending {
    std::string access_token;
    std::string refresh_token;
    std::string type;
    std::int64_t received_at;  // Unix time in seconds
  };
  std::int64_t unix_now() const;

  const Clock& clock_;
  std::mutex mutex_;
  std::optional<Pending> pending_;
};

// POST /api/auth/external-callback and GET /api/auth/external-session.
void register_external_signin_endpoints(Router& router, PendingExternalSignin& pending);

}  // namespace talvane::api
