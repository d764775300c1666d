/*
 * Reads environment variables as optional text, as text with a fallback, or as a boolean; env_flag
 * trims and lower-cases a value before comparing it with fixed words.
 */
#include "backend/common/env.h"

#include <cstdlib>

namespace talvane {

std::optional<std::string> env_get(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string env_or(const char* name, std::string_view fallback) {
  auto value = env_get(name);
  // An empty value counts as unset here, so VAR= gives the fallback, while env_get returns the
  // empty string.
  if (!value || value->empty()) return std::string(fallback);
  return *value;
}

std::string trim(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_false_word(std::string_view value) {
  auto word = ascii_lower(trim(value));
  return word == "0" || word == "no" || word == "off" || word == "false";
}

bool env_flag(const char* name, bool fallback) {
  auto value = env_get(name);
  if (!value) return fallback;
  auto word = ascii_lower(trim(*value));
  // For example " Yes " gives true and "OFF" gives false, while "2" or "enable" gives the
  // fallback.
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (is_false_word(word)) return false;
  return fallback;
}

}  // namespace talvane
