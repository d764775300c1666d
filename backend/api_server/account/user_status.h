#pragma once
// Who the service considers signed in, and what it knows of the user's personal voice: the user
// status, the user payload and the personal-voice payload the interface draws from. Each is
// cached in the request that asked for it; the app state snapshot and the session start read
// them through here.

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/account/account_module.h"
#include "backend/api_server/account/account_state_cache.h"
#include "backend/api_server/http/api_types.h"

namespace talvane::api {

// The personal-voice state shown when the user status carries none; its UI state is "none".
nlohmann::json empty_custom_voice_state();

// The voice id of a personal-voice object: the first non-empty of "voiceId", "voice_id",
// "cartesia_voice_id", "cartesiaVoiceId", "id" (trimmed text), else the same search in the
// nested objects "customVoice", "custom_voice", "voice", "result", "data", in that order.
std::optional<std::string> extract_custom_voice_id(const nlohmann::json& payload);

// The state with "ui_state" and "uiState" set: "ready", "processing", "failed", "unverified" or
// "none". Anything that is not an object counts as the empty state.
nlohmann::json finalize_custom_voice_payload(nlohmann::json payload);

// How long the signed-in user's account-state record is reused across requests.
inline constexpr std::chrono::milliseconds kAccountStateAge{3000};

class UserStatusService {
 public:
  // Without an account module every request is signed out.
  explicit UserStatusService(account::AccountModule* account,
                             std::chrono::milliseconds account_state_age = kAccountStateAge,
                             const Clock& clock = system_clock())
      : account_(account), account_state_(account_state_age, clock) {}

  // The user status (`get_user_status_payload`), in one of its four forms; cached in the request
  // unless `force_refresh`. Never fails. The account-state record behind it is reused across
  // requests for a few seconds; `force_refresh` reads it anew.
  nlohmann::json user_status(RequestContext& request, bool force_refresh);
  // After the service changed the user, the voice or the session: the next status reads the
  // account-state record anew.
  void forget_account_state() { account_state_.forget(); }

  // {"email": text}: the status's e-mail, else the current user's, else "".
  nlohmann::json user_payload(const nlohmann::json& user_status) const;

  // The personal-voice payload (`get_custom_voice_payload`): cached in the request unless
  // `force_refresh`; outside a request (null) the finalised empty state.
  nlohmann::json custom_voice(RequestContext* request, bool force_refresh);

  account::AccountModule* account() const { return account_; }

 private:
  nlohmann::json read_user_status(const RequestContext& request);

  account::AccountModule* account_;
  AccountStateCache account_state_;
};

}  // namespace talvane::api
