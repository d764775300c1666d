#pragma once
// ".env" files: KEY=VALUE lines loaded into the process environment.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace talvane {

// The first ".env" in `start` or one of its parents.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Parses the text of a ".env" file: blank lines and "#" comments are skipped, an optional
// "export " prefix is allowed, values may be single-quoted (literal), double-quoted (with \n, \t,
// \", \\ escapes, may span lines) or bare (an inline " #" comment ends them); ${NAME} in bare and
// double-quoted values is replaced by the variable, looked up in the file first, then in the
// environment. Lines that are not assignments are skipped.
std::map<std::string, std::string> parse_dotenv(std::string_view text);

// Loads the file into the environment; with `override` false, variables already set win.
// A missing or unreadable file loads nothing and returns false.
bool load_dotenv(const std::filesystem::path& path, bool override);

}  // namespace talvane
