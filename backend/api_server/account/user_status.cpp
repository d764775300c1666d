/*
 * Builds the user status and the personal-voice payload from the account module. read_user_status
 * asks the module for the current user, and through the shared AccountStateCache for a verified
 * account-state record keyed by user id and token. user_status and custom_voice cache their
 * results in the RequestContext, and custom_voice reuses the status's custom_voice member when the
 * request already holds one. finalize_custom_voice_payload derives one UI state from three things:
 * the voice id that find_voice_id searches for, the available flag and the status text.
 */
#include "backend/api_server/account/user_status.h"

#include <array>
#include <string_view>

#include "backend/api_server/settings/translation_settings.h"
#include "common/console.h"
#include "common/text.h"

namespace talvane::api {
namespace {

using nlohmann::json;

// Checked in this order within one object; the first member with non-empty text wins.
constexpr std::array<const char*, 5> kVoiceIdMembers = {"voiceId", "voice_id", "cartesia_voice_id",
                                                        "cartesiaVoiceId", "id"};
// Searched depth first and in this order, and only after no id member of the enclosing object gave
// text.
constexpr std::array<const char*, 5> kNestedVoiceObjects = {"customVoice", "custom_voice", "voice",
                                                            "result", "data"};
// Account records are shallow; the bound only keeps a hostile answer from running the stack out.
constexpr int kMaxVoiceIdDepth = 32;

// A member as trimmed text; empty for null, false, zero, lists and objects.
std::string member_text(const json& value) {
  if (value.is_string()) return trim(value.get<std::string>());
  // A true flag gives the text "True" and a number its text form, so {"id": 42} yields "42" while
  // {"id": 0} yields nothing.
  if (value.is_boolean()) return value.get<bool>() ? "True" : "";
  if (value.is_number()) return value == 0 ? "" : json_text_form(value);
  return {};
}

std::optional<std::string> find_voice_id(const json& payload, int depth) {
  // Depth 0 is the payload itself, so objects down to depth 32 are searched and a chain 200
  // objects deep stops here with no id. Arrays and strings are never entered.
  if (!payload.is_object() || depth > kMaxVoiceIdDepth) return std::nullopt;
  for (const char* name : kVoiceIdMembers) {
    auto it = payload.find(name);
    if (it == payload.end()) continue;
    if (auto text = member_text(*it); !text.empty()) return text;
  }
  for (const char* name : kNestedVoiceObjects) {
    auto it = payload.find(name);
    if (it == payload.end()) continue;
    if (auto found = find_voice_id(*it, depth + 1)) return found;
  }
  return std::nullopt;
}

std::string status_text(const json& payload) {
  auto it = payload.find("status");
  // A missing or non-string status counts as empty, which the UI-state rules treat like "ready"
  // when a voice is present.
  if (it == payload.end() || !it->is_string()) return {};
  return ascii_lower(trim(it->get<std::string>()));
}

json signed_out_status() {
  return {{"isLoggedIn", false}, {"email", nullptr}};
}

std::string text_member(const json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

json empty_custom_voice_state() {
  return {{"available", true},   {"enabled", false}, {"voiceId", nullptr},
          {"voice_id", nullptr}, {"status", "none"}, {"cartesia_voice_id", nullptr}};
}

std::optional<std::string> extract_custom_voice_id(const json& payload) {
  return find_voice_id(payload, 0);
}

json finalize_custom_voice_payload(json payload) {
  if (!payload.is_object()) payload = empty_custom_voice_state();
  const bool has_voice = extract_custom_voice_id(payload).has_value();
  const auto available = payload.find("available");
  // Only an explicit false marks the voice unavailable; a missing or non-boolean member does not.
  const bool unavailable =
      available != payload.end() && available->is_boolean() && !available->get<bool>();
  const std::string status = status_text(payload);

  // The branches are tried in order. A present, available voice keeps "processing" or "failed",
  // "none" wins over an unavailable flag, and any other text such as "queued" stays "none". For
  // example, {"voiceId":"v","available":false,"status":"ready"} misses the first two branches and
  // becomes "unverified".
  std::string ui_state = "none";
  if (has_voice && !unavailable && (status.empty() || status == "ready")) {
    ui_state = "ready";
  } else if (has_voice && !unavailable && (status == "processing" || status == "failed")) {
    ui_state = status;
  } else if (status == "none") {
    ui_state = "none";
  } else if (unavailable || status == "unverified" || status == "error" ||
             status == "unavailable") {
    ui_state = "unverified";
  }
  payload["ui_state"] = ui_state;
  payload["uiState"] = ui_state;
  return payload;
}

json UserStatusService::user_status(RequestContext& request, bool force_refresh) {
  if (request.user_status && !force_refresh) return *request.user_status;
  // A refresh also drops the record shared across requests, so read_user_status asks the account
  // module again instead of reusing it.
  if (force_refresh) account_state_.forget();
  request.user_status = read_user_status(request);
  return *request.user_status;
}

// Produces one of four forms: signed out, signed in with a verified record, signed in without one,
// or the error form when anything throws.
json UserStatusService::read_user_status(const RequestContext& request) {
  try {
    if (!account_) return signed_out_status();
    auto user = account_->get_current_user();
    if (!user) {
      // A sign-out: whoever signs in next is read anew.
      account_state_.forget();
      return signed_out_status();
    }

    // Only a record that was read is kept: an unreachable account service is asked again.
    auto fetch = [this]() -> std::optional<json> {
      try {
        auto status = account_->get_user_status();
        // Only a record whose status_verified is exactly true is handed to the cache; one without
        // it, or a thrown error, gives nullopt.
        if (status && status->is_object() && status->value("status_verified", json()) == true) {
          return status;
        }
        return std::nullopt;
      } catch (const std::exception& error) {
        console_line(std::string("LOCAL ACCOUNT CONTRACT FETCH WARN: ") + error.what());
        return std::nullopt;
      }
    };
    // Keyed by the token too, so a new sign-in of the same user reads the record anew.
    std::optional<json> status =
        account_state_.get(user->id + "\n" + request.token.value_or(""), fetch);
    // The record's e-mail fills in only when the user has none; a record without one gives an
    // empty string, not null.
    const json email =
        user->email.empty() && status ? json(text_member(*status, "email")) : json(user->email);
    // The verified form also needs the record's status_source to name the account-state source.
    const bool verified = status && status->is_object() &&
                          status->value("status_source", json()) == "account_state_for_user" &&
                          status->value("status_verified", json()) == true;
    if (verified) {
      return {{"isLoggedIn", true},
              {"email", email},
              {"status_verified", true},
              {"status_source", "account_state_for_user"},
              {"custom_voice", status->value("custom_voice", json())},
              {"raw", *status}};
    }
    return {{"isLoggedIn", true},
            {"email", email},
            {"status_verified", false},
            {"status_source", "account_state_for_user_unavailable"},
            {"raw", json::object()}};
  } catch (const std::exception& error) {
    return {{"isLoggedIn", false},
            {"email", nullptr},
            {"status_verified", false},
            {"status_source", "error"},
            {"error", error.what()}};
  }
}

json UserStatusService::user_payload(const json& user_status) const {
  try {
    auto email = text_member(user_status, "email");
    if (email.empty() && account_) {
      if (auto user = account_->get_current_user()) email = user->email;
    }
    return {{"email", email}};
  } catch (const std::exception& error) {
    console_line(std::string("USER PAYLOAD ERROR: ") + error.what());
    return {{"email", ""}};
  }
}

json UserStatusService::custom_voice(RequestContext* request, bool force_refresh) {
  if (!request) return finalize_custom_voice_payload(empty_custom_voice_state());
  if (request->personal_voice && !force_refresh) return *request->personal_voice;
  // A status this request already read answers without another round trip.
  if (request->user_status) {
    // Even with force_refresh, a custom_voice object in the request's status is used as it is;
    // only its absence leads to reading the status, refreshed if asked.
    auto state = request->user_status->find("custom_voice");
    if (state != request->user_status->end() && state->is_object()) {
      request->personal_voice = finalize_custom_voice_payload(*state);
      return *request->personal_voice;
    }
  }
  auto status = user_status(*request, force_refresh);
  auto state = status.find("custom_voice");
  // A status without a custom_voice object, such as the signed-out form, yields the finalised
  // empty state with UI state "none".
  request->personal_voice = finalize_custom_voice_payload(
      state != status.end() && state->is_object() ? *state : empty_custom_voice_state());
  return *request->personal_voice;
}

}  // namespace talvane::api
