#pragma once
// The user's translation settings record, its language lists and the rules that keep it valid.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::api {

// Field names are also the JSON keys, in file order.
struct TranslationSettings {
  std::string fromLanguage = "Auto-detect";
  std::string toLanguage = "English";
  std::string latencyMode = "lab";
  std::string voiceMode = "personal";
  std::string voice = "Calm";
  std::optional<int> inputDeviceId;   // always null: the engine picks its own input
  std::optional<int> outputDeviceId;  // always null: the engine picks its own output

  bool operator==(const TranslationSettings&) const = default;
};

inline constexpr const char* kAutoDetect = "Auto-detect";

// The sixteen language values, in the order the interface offers them.
const std::vector<std::string>& language_values();
// LANGUAGE_OPTIONS: [{"value": V, "label": V}, ...]
nlohmann::json language_options();
// SOURCE_LANGUAGE_OPTIONS: "Auto-detect" followed by the sixteen.
nlohmann::json source_language_options();

// "multi" for the automatic-detection names, the table's code for a known language (exact case),
// else the trimmed value lower-cased.
std::string language_to_code(std::string_view language);

// Brings the record into its valid form, in place, and returns it.
TranslationSettings& normalize_translation_settings(TranslationSettings& settings);

// The record as a JSON object (the seven fields).
nlohmann::json settings_to_json(const TranslationSettings& settings);

// The settings file's one line: fields in record order, ", " and ": " separators, text other than
// ASCII written as it is.
std::string settings_file_text(const TranslationSettings& settings);

// A JSON value's text form, as the service has always stored one that is not a string
// (true -> "True", 5 -> "5", null -> "None", ...).
std::string json_text_form(const nlohmann::json& value);

// The account user id with every character other than an ASCII letter, a digit, "-" or "_"
// replaced by "_" (one "_" per character).
std::string safe_user_id(std::string_view user_id);

}  // namespace talvane::api
