/*
 * Fills AppStateSources from an account module, starting from the signed-out sources and replacing
 * the user status, user payload, personal-voice payload and voice id lookups. The user status is
 * cached in the request context as UserStatusService does. The voice payload, however, is passed
 * on unfinalised, and the id search looks only at top-level string members.
 */
#include "backend/api_server/account_state_sources.h"

#include "backend/common/text.h"

namespace talvane::api {
namespace {

using nlohmann::json;

json user_status(account::AccountModule& account, ApiRequest& request, bool force_refresh) {
  if (!force_refresh && request.context.user_status) return *request.context.user_status;
  json status = {{"isLoggedIn", false}, {"email", nullptr}};
  if (auto user = account.get_current_user()) {
    auto record = account.get_user_status();
    // A record counts as verified only when it names the account-state source and its
    // status_verified flag is true; otherwise raw is an empty object and no custom_voice is set.
    bool verified = record && record->value("status_source", "") == "account_state_for_user" &&
                    record->value("status_verified", false);
    status = {{"isLoggedIn", true},
              {"email", user->email},
              {"status_verified", verified},
              {"status_source",
               verified ? "account_state_for_user" : "account_state_for_user_unavailable"},
              {"raw", verified ? record->value("raw", json::object()) : json::object()}};
    if (verified) status["custom_voice"] = record->value("custom_voice", json());
  }
  request.context.user_status = status;
  return status;
}

}  // namespace

AppStateSources account_state_sources(account::AccountModule* account) {
  auto sources = signed_out_app_state_sources();
  if (!account) return sources;
  // Copied before it is replaced below, so the new voice source falls back to the signed-out one
  // instead of calling itself.
  auto signed_out_voice = sources.custom_voice_payload;
  sources.user_status = [account](ApiRequest& request, bool force_refresh) {
    return user_status(*account, request, force_refresh);
  };
  sources.user_payload = [](ApiRequest&, const json& status) -> json {
    auto email = status.value("email", json());
    return {{"email", email.is_string() ? email : json("")}};
  };
  sources.custom_voice_payload = [signed_out_voice](ApiRequest& request,
                                                    const json& status) -> json {
    auto voice = status.value("custom_voice", json());
    return voice.is_object() ? voice : signed_out_voice(request, status);
  };
  sources.extract_custom_voice_id = [](const json& voice) -> std::optional<std::string> {
    for (const char* key : {"voiceId", "voice_id", "cartesia_voice_id", "cartesiaVoiceId", "id"}) {
      auto it = voice.find(key);
      if (it != voice.end() && it->is_string() && !trim(it->get<std::string>()).empty()) {
        return trim(it->get<std::string>());
      }
    }
    return std::nullopt;
  };
  return sources;
}

}  // namespace talvane::api
