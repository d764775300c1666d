#pragma once
// Who the service considers signed in, and what it knows of the user's personal voice: the user
// status, the user payload and the personal-voice payload the interface draws from. Each is
// cached in the request that asked for it; the app state snapshot and the session start read
// them through here.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/account/account_module.h"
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

class UserStatusService {
 public:
  // Without an account module every request is signed out.
  explicit UserStatusService(account::AccountModule* account) : account_(account) {}

  // The user status (`get_user_status_payload`), in one of its four forms; cached in the request
  // unless `force_refresh`. Never fails.
  nlohmann::json user_status(RequestContext& request, bool force_refresh);

  // {"email": text}: the status's e-mail, else the current user's, else "".
  nlohmann::json user_payload(const nlohmann::json& user_status) const;

  // The personal-voice payload (`get_custom_voice_payload`): cached in the request unless
  // `force_refresh`; outside a request (null) the finalised empty state.
  nlohmann::json custom_voice(RequestContext* request, bool force_refresh);

  account::AccountModule* account() const { return account_; }

 private:
  nlohmann::json read_user_status() const;

  account::AccountModule* account_;
};

}  // namespace talvane::api
