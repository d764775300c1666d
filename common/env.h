#pragma once
// Reading configuration from the process environment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace talvane {

// The variable's value, or nothing when it is unset.
std::optional<std::string> env_get(const char* name);

// HOME, or "/" when it is unset or empty.
std::filesystem::path home_dir();

// The variable's value, or `fallback` when it is unset or empty.
std::string env_or(const char* name, std::string_view fallback);

// A boolean variable: trimmed and lower-cased, "1"/"on"/"yes"/"true" are true and
// "0"/"no"/"off"/"false" are false; anything else, and an unset variable, gives `fallback`.
bool env_flag(const char* name, bool fallback);

// True when the text, trimmed and lower-cased, is one of the four false words.
bool is_false_word(std::string_view value);

// Numbers as people write them in an environment file: surrounding blanks and a leading "+"
// allowed. Infinite and NaN values are not numbers here.
std::optional<int> parse_whole_number(std::string_view text);
std::optional<double> parse_number(std::string_view text);

// Reads a numeric variable into `field`; unset or empty keeps its value. A value that does not
// parse is an error naming the variable.
Status read_env_int(const char* name, int& field);
Status read_env_number(const char* name, double& field);

}  // namespace talvane
