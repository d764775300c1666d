/*
 * Hands the tokens of a finished browser sign-in from a POST callback to a later GET poll through
 * a single guarded slot. Each post replaces the slot; take() empties it and drops what it held
 * once it is older than the lifetime.
 */
#include "backend/api_server/account/external_signin.h"

#include <chrono>

#include "common/text.h"

namespace talvane::api {
namespace {

std::string text_field(const nlohmann::json& body, const char* name) {
  auto it = body.find(name);
  // A missing or non-string member reads as "", which the callback treats as absent.
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::int64_t PendingExternalSignin::unix_now() const {
  // Wall-clock seconds, so received_at and the expiry check share the same Unix scale.
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.wall().time_since_epoch()).count();
}

void PendingExternalSignin::put(std::string access_token, std::string refresh_token,
                                std::string type) {
  // The timestamp is taken before locking, keeping the clock call out of the critical section.
  Pending next{std::move(access_token), std::move(refresh_token), std::move(type), unix_now()};
  std::lock_guard lock(mutex_);
  pending_ = std::move(next);
}

std::optional<nlohmann::json> PendingExternalSignin::take() {
  const auto now = unix_now();
  std::lock_guard lock(mutex_);
  if (!pending_) return std::nullopt;
  Pending taken = std::move(*pending_);
  // The slot is emptied before the age check, so an expired sign-in is discarded, not left for
  // later polls.
  pending_.reset();
  // Strictly greater: received at t, a poll at t+600 still returns it and one at t+601 does not.
  if (now - taken.received_at > kExternalSigninLifetimeSeconds) return std::nullopt;
  return nlohmann::json{{"access_token", taken.access_token},
                        {"refresh_token", taken.refresh_token},
                        {"type", taken.type.empty() ? "signin" : taken.type}};
}

void register_external_signin_endpoints(Router& router, PendingExternalSignin& pending) {
  router.add("POST", "/api/auth/external-callback", [&pending](ApiRequest& request) {
    // Trimmed first, so whitespace-only tokens such as "  " count as missing.
    auto access = trim(text_field(request.body, "access_token"));
    auto refresh = trim(text_field(request.body, "refresh_token"));
    if (access.empty() || refresh.empty()) return json_error("Missing auth tokens", 400);
    auto type = text_field(request.body, "type");
    // "type" wins over "flow", and "signin" is used only when both are empty or absent.
    if (type.empty()) type = text_field(request.body, "flow");
    if (type.empty()) type = "signin";
    pending.put(std::move(access), std::move(refresh), std::move(type));
    return json_response({{"ok", true}});
  });
  router.add("GET", "/api/auth/external-session", [&pending](ApiRequest&) {
    auto taken = pending.take();
    // "ok" is always true; an empty poll is told apart only by a null "result".
    return json_response({{"ok", true}, {"result", taken ? *taken : nlohmann::json(nullptr)}});
  });
}

}  // namespace talvane::api
