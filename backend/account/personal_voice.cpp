/*
 * Derives the personal-voice state object from an account-state record. The id is the first
 * non-empty of four id members. The status is the first non-empty of two status members, or else a
 * default chosen from whether an id exists. state() turns the pair into the object the endpoints
 * show, repeating the id and UI state under several keys.
 */
#include "backend/account/personal_voice.h"

#include "common/text.h"

namespace talvane::account {
namespace {

using nlohmann::json;

std::string first_text(const json& record, std::initializer_list<const char*> names) {
  // Non-object records are skipped, and so are members that are missing, not strings, or empty.
  // Finding nothing gives "".
  if (!record.is_object()) return {};
  for (const char* name : names) {
    auto it = record.find(name);
    if (it != record.end() && it->is_string() && !it->get<std::string>().empty()) {
      return it->get<std::string>();
    }
  }
  return {};
}

json state(const std::optional<std::string>& voice_id, const std::string& status) {
  const json id = voice_id ? json(*voice_id) : json(nullptr);
  // Statuses other than the four known ones show as "unverified" in ui_state, while "status" keeps
  // the raw value.
  const bool known_state =
      status == "ready" || status == "processing" || status == "failed" || status == "none";
  const std::string ui_state = known_state ? status : "unverified";
  const bool can_use = voice_id && status == "ready";
  // Example: id "v1" with "failed" gives can_use false and "voice_not_ready". No id gives
  // "missing_voice_id" whatever the status.
  json block_reason = can_use    ? json(nullptr)
                      : voice_id ? json("voice_not_ready")
                                 : json("missing_voice_id");
  return {{"available", true},       {"enabled", voice_id.has_value()},
          {"voiceId", id},           {"voice_id", id},
          {"cartesia_voice_id", id}, {"status", status},
          {"ui_state", ui_state},    {"uiState", ui_state},
          {"can_use", can_use},      {"block_reason", block_reason}};
}

}  // namespace

std::optional<std::string> record_voice_id(const json& record) {
  auto id = first_text(record, {"voice_id", "voiceId", "cartesia_voice_id", "elevenlabs_voice_id"});
  if (id.empty()) return std::nullopt;
  return id;
}

std::string record_voice_status(const json& record) {
  auto status = first_text(record, {"voice", "voice_status"});
  // The default is chosen before lower-casing, and a found status is lower-cased too, so "READY"
  // becomes "ready".
  if (status.empty()) status = record_voice_id(record) ? "ready" : "none";
  return ascii_lower(status);
}

json personal_voice_state(const json& record) {
  return state(record_voice_id(record), record_voice_status(record));
}

json empty_personal_voice_state() {
  return state(std::nullopt, "none");
}

}  // namespace talvane::account
