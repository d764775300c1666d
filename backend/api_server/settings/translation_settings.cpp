/*
 * Defines the language table behind the option lists and language codes, the rules that bring a
 * settings record into its valid form, and the text forms used to write and read it.
 * language_codes is the single source: language_values takes its names in order, the option lists
 * are built from those, and normalisation checks languages against them. text_form renders JSON
 * values with True, False, None and single-quoted nested strings, its recursion bounded by
 * kMaxJsonDepth, and safe_user_id turns account ids into file-name pieces.
 */
#include "backend/api_server/settings/translation_settings.h"

#include <algorithm>
#include <utility>

#include "common/bounded_json.h"
#include "common/text.h"
#include "backend/engine/core/settings.h"

namespace talvane::api {
namespace {

const std::vector<std::pair<std::string, std::string>>& language_codes() {
  // A function-local static, built once on first use; the pair order fixes the order of every
  // language list.
  static const std::vector<std::pair<std::string, std::string>> codes = {
      {"English", "en"},   {"Spanish", "es"},    {"French", "fr"},  {"German", "de"},
      {"Italian", "it"},   {"Portuguese", "pt"}, {"Dutch", "nl"},   {"Polish", "pl"},
      {"Ukrainian", "uk"}, {"Russian", "ru"},    {"Turkish", "tr"}, {"Arabic", "ar"},
      {"Hindi", "hi"},     {"Japanese", "ja"},   {"Korean", "ko"},  {"Chinese", "zh"},
  };
  return codes;
}

bool is_language(const std::string& value) {
  const auto& values = language_values();
  // Exact, case-sensitive match: "english" is not a language.
  return std::find(values.begin(), values.end(), value) != values.end();
}

std::string single_quoted(const std::string& text) {
  // Backslashes and single quotes get a backslash, so it's becomes 'it\'s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// Declared ahead because json_repr and text_form call each other.
std::string text_form(const nlohmann::json& value, int depth);

std::string json_repr(const nlohmann::json& value, int depth) {
  // Strings nested in containers are quoted, unlike a top-level string.
  return value.is_string() ? single_quoted(value.get<std::string>()) : text_form(value, depth);
}

// The walk is bounded: a value nested deeper than any reader accepts is cut short with "...".
std::string text_form(const nlohmann::json& value, int depth) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case nlohmann::json::value_t::null:
      return "None";
    case nlohmann::json::value_t::number_float:
      // Floats go through format_float, 1.5 giving "1.5".
      return format_float(value.get<double>());
    case nlohmann::json::value_t::array: {
      // Each level adds one to depth; the container reached at kMaxJsonDepth prints as "[...]" and
      // its contents are never visited.
      if (depth >= kMaxJsonDepth) return "[...]";
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i) out += ", ";
        out += json_repr(value[i], depth + 1);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      if (depth >= kMaxJsonDepth) return "{...}";
      std::string out = "{";
      bool first = true;
      // items() walks the object in its key order, which nlohmann's default json keeps sorted.
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += single_quoted(key) + ": " + json_repr(member, depth + 1);
      }
      return out + "}";
    }
    default:
      // Integers print through dump, so 5 gives "5".
      return value.dump();
  }
}

}  // namespace

const std::vector<std::string>& language_values() {
  static const std::vector<std::string> values = [] {
    std::vector<std::string> names;
    // Names only, in table order; the codes stay private to language_to_code.
    for (const auto& [name, code] : language_codes()) names.push_back(name);
    return names;
  }();
  return values;
}

nlohmann::json language_options() {
  auto options = nlohmann::json::array();
  for (const auto& value : language_values())
    options.push_back({{"value", value}, {"label", value}});
  return options;
}

nlohmann::json source_language_options() {
  auto options = nlohmann::json::array();
  // Auto-detect goes first, so the source list has 17 entries against 16.
  options.push_back({{"value", kAutoDetect}, {"label", kAutoDetect}});
  for (const auto& option : language_options()) options.push_back(option);
  return options;
}

std::string language_to_code(std::string_view language) {
  // Trimmed before both checks, so " AUTO " and " Chinese " match.
  auto value = trim(language);
  auto lowered = ascii_lower(value);
  if (lowered == "auto" || lowered == "auto-detect" || lowered == "autodetect") return "multi";
  for (const auto& [name, code] : language_codes()) {
    // Table names must match exactly after trimming; "ukrainian" misses and falls through.
    if (name == value) return code;
  }
  // Unknown values come back trimmed and lower-cased: " Swahili " gives "swahili", and empty stays
  // empty.
  return lowered;
}

TranslationSettings& normalize_translation_settings(TranslationSettings& settings) {
  // The source is checked first, the target second, and only then are they compared, so English to
  // Klingon ends as Auto-detect to English.
  if (settings.fromLanguage != kAutoDetect && !is_language(settings.fromLanguage)) {
    settings.fromLanguage = kAutoDetect;
  }
  if (!is_language(settings.toLanguage)) settings.toLanguage = "English";
  // A source equal to the target becomes Auto-detect; the target is kept.
  if (settings.fromLanguage != kAutoDetect && settings.fromLanguage == settings.toLanguage) {
    settings.fromLanguage = kAutoDetect;
  }
  // Latency rules live in the engine; whatever it returns is stored.
  settings.latencyMode = engine::normalize_user_latency_mode(settings.latencyMode);
  settings.voiceMode = "personal";
  settings.inputDeviceId.reset();
  settings.outputDeviceId.reset();
  return settings;
}

nlohmann::json settings_to_json(const TranslationSettings& settings) {
  auto device = [](const std::optional<int>& id) {
    // Absent ids become JSON null, not missing keys.
    return id ? nlohmann::json(*id) : nlohmann::json(nullptr);
  };
  return {{"fromLanguage", settings.fromLanguage},
          {"toLanguage", settings.toLanguage},
          {"latencyMode", settings.latencyMode},
          {"voiceMode", settings.voiceMode},
          {"voice", settings.voice},
          {"inputDeviceId", device(settings.inputDeviceId)},
          {"outputDeviceId", device(settings.outputDeviceId)}};
}

std::string settings_file_text(const TranslationSettings& settings) {
  auto text = [](const std::string& value) {
    // With ensure_ascii off, non-ASCII text is kept as it is; invalid UTF-8 is replaced with
    // U+FFFD instead of throwing.
    return nlohmann::json(value).dump(-1, ' ', /*ensure_ascii=*/false,
                                      nlohmann::json::error_handler_t::replace);
  };
  // Device ids are never stored.
  return "{\"fromLanguage\": " + text(settings.fromLanguage) +
         ", \"toLanguage\": " + text(settings.toLanguage) +
         ", \"latencyMode\": " + text(settings.latencyMode) +
         ", \"voiceMode\": " + text(settings.voiceMode) + ", \"voice\": " + text(settings.voice) +
         ", \"inputDeviceId\": null, \"outputDeviceId\": null}";
}

std::string json_text_form(const nlohmann::json& value) {
  // Starts at depth 0, so at most kMaxJsonDepth levels are walked.
  return text_form(value, 0);
}

std::string safe_user_id(std::string_view user_id) {
  std::string out;
  for (size_t i = 0; i < user_id.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(user_id[i]);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      out += '_';  // one "_" per character: continuation bytes of UTF-8 add nothing
    }
  }
  return out;
}

}  // namespace talvane::api
