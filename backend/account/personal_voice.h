#pragma once
// The personal-voice state object every endpoint shows, derived from the voice members of the
// user's account-state record.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace talvane::account {

// The first non-empty of "voice_id", "voiceId", "cartesia_voice_id", "elevenlabs_voice_id".
std::optional<std::string> record_voice_id(const nlohmann::json& record);
// The first non-empty of "voice", "voice_status"; else "ready" with a voice id, "none" without;
// lower-cased.
std::string record_voice_status(const nlohmann::json& record);

nlohmann::json personal_voice_state(const nlohmann::json& record);
// The state shown when the account-state record cannot be read.
nlohmann::json empty_personal_voice_state();

}  // namespace talvane::account
