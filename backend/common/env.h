#pragma once
// Reading configuration from the process environment.

#include <optional>
#include <string>
#include <string_view>

namespace talvane {

// The variable's value, or nothing when it is unset.
std::optional<std::string> env_get(const char* name);

// The variable's value, or `fallback` when it is unset or empty.
std::string env_or(const char* name, std::string_view fallback);

// A boolean variable: trimmed and lower-cased, "1"/"on"/"yes"/"true" are true and
// "0"/"no"/"off"/"false" are false; anything else, and an unset variable, gives `fallback`.
bool env_flag(const char* name, bool fallback);

// True when the text, trimmed and lower-cased, is one of the four false words.
bool is_false_word(std::string_view value);

std::string trim(std::string_view text);
std::string ascii_lower(std::string_view text);

}  // namespace talvane
