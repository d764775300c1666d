/*
 * Registers read-only user and personal-voice status routes plus account password change and
 * deletion. All go through the shared UserStatusService, and after a change they drop its cached
 * account state so the next read reflects it.
 */
#include "backend/api_server/account/user_endpoints.h"

#include "backend/api_server/settings/translation_settings.h"
#include "backend/api_server/account/user_sync.h"
#include "common/console.h"

namespace talvane::api {
namespace {

using nlohmann::json;

constexpr char kTokenRequired[] = "Authentication token is required";
constexpr std::size_t kMinPasswordChars = 8;

// The first of `names` that holds something, as text ("" when none does).
std::string first_text(const json& body, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) continue;
    // A non-string value, such as a number, is used in its text form. An empty result falls
    // through to the next name.
    auto text = it->is_string() ? it->get<std::string>() : json_text_form(*it);
    if (!text.empty()) return text;
  }
  return {};
}

std::size_t character_count(const std::string& text) {
  std::size_t count = 0;
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx). "pässwörd" is 10 bytes but 8
  // characters, so it passes.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

void register_user_endpoints(Router& router, UserStatusService& users) {
  router.add("GET", "/api/user/status", [&users](ApiRequest& request) {
    // The "fresh" query flag is passed through to the user-status read.
    return json_response(users.user_status(request.context, request.query_flag("fresh")));
  });
  router.add("GET", "/api/custom-voice/status", [&users](ApiRequest& request) {
    return json_response(users.custom_voice(&request.context, false));
  });
  router.add("GET", "/api/custom-voice", [&users](ApiRequest& request) {
    // Same payload as the status route above, but wrapped with "ok".
    return json_response(
        {{"ok", true}, {"customVoice", users.custom_voice(&request.context, false)}});
  });
}

void register_account_endpoints(Router& router, UserStatusService& users) {
  router.add("POST", "/api/account/change-password", [&users](ApiRequest& request) {
    const auto current = first_text(request.body, {"currentPassword", "current_password"});
    const auto next = first_text(request.body, {"newPassword", "password"});
    // The token check comes before field validation, so a request without a token gets 401 even
    // when its fields are also empty.
    if (!has_request_auth_token(request)) return json_error(kTokenRequired, 401);
    if (current.empty()) return json_error("Current password is required", 400);
    if (next.empty()) return json_error("New password is required", 400);
    if (character_count(next) < kMinPasswordChars) {
      return json_error("Password must be at least 8 characters", 400);
    }
    auto* account = users.account();
    if (!account) return json_error("Change password function is not available", 501);
    auto changed = account->change_password(next, current);
    // The account state is forgotten whether or not the change succeeded.
    users.forget_account_state();
    if (!changed) return json_error(changed.error(), 500);
    return json_response({{"ok", true}, {"result", true}});
  });

  router.add("POST", "/api/account/delete", [&users](ApiRequest& request) {
    auto* account = users.account();
    if (!account) return json_error("backend is not available", 501);
    if (!has_request_auth_token(request)) return json_error(kTokenRequired, 401);
    // The user is read before deletion so the reply can still name them. A user with neither id
    // nor email counts as signed out.
    auto user = account->get_current_user();
    if (!user || (user->id.empty() && user->email.empty())) {
      return json_error("User is not authenticated", 401);
    }
    auto deleted = account->delete_account();
    // Both caches are dropped even when deletion fails, so the next read asks the account service
    // again.
    invalidate_user_status_cache(request);
    users.forget_account_state();
    if (!deleted) {
      console_line("ACCOUNT DELETE ERROR: " + deleted.error());
      return json_error(deleted.error(), 500);
    }
    return json_response({{"ok", true},
                          {"accountDeleted", true},
                          {"message", "Your account was deleted."},
                          {"result",
                           {{"user_id", user->id},
                            {"email", user->email},
                            {"confirmation_sent", false},
                            {"delete_result", *deleted}}}});
  });
}

}  // namespace talvane::api
