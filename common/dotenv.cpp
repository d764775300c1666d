/*
 * Parses ".env" text into a name-to-value map, finds the nearest ".env" by walking up from a
 * directory, and loads a file's map into the process environment. `load_dotenv` reads the whole
 * file and hands it to `parse_dotenv`, which reads left to right with a single cursor. `expand`
 * substitutes `${NAME}` using only the variables parsed so far, then the environment.
 */
#include "common/dotenv.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "common/env.h"
#include "common/text.h"

namespace talvane {
namespace {

// Names may also hold '.' and '-'. A line whose name is empty, or that has no '=' after it, is
// skipped.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// An unclosed "${" is copied as it is. A name found in the file wins even when its value is empty.
// The environment is used only when its value is non-empty. Otherwise the `:-` fallback applies,
// or nothing at all.
std::string expand(std::string_view value, const std::map<std::string, std::string>& file_vars) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '$' && i + 1 < value.size() && value[i + 1] == '{') {
      auto close = value.find('}', i + 2);
      if (close != std::string_view::npos) {
        std::string inner(value.substr(i + 2, close - i - 2));
        std::string fallback;
        if (auto dash = inner.find(":-"); dash != std::string::npos) {
          fallback = inner.substr(dash + 2);
          inner.resize(dash);
        }
        std::string replacement = fallback;
        if (auto it = file_vars.find(inner); it != file_vars.end()) {
          replacement = it->second;
        } else if (auto env = env_get(inner.c_str()); env && !env->empty()) {
          replacement = *env;
        }
        out += replacement;
        i = close;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

}  // namespace

// `absolute` failing gives nothing. The loop ends at the root, whose parent path is itself. A
// directory named ".env" does not match.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
  std::error_code error;
  auto dir = std::filesystem::absolute(start, error);
  if (error) return std::nullopt;
  while (true) {
    auto candidate = dir / ".env";
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

std::map<std::string, std::string> parse_dotenv(std::string_view text) {
  std::map<std::string, std::string> vars;
  size_t pos = 0;
  auto at_end = [&] { return pos >= text.size(); };
  auto skip_line = [&] {
    auto newline = text.find('\n', pos);
    pos = newline == std::string_view::npos ? text.size() : newline + 1;
  };
  auto skip_blanks = [&] {
    while (!at_end() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  };

  while (!at_end()) {
    skip_blanks();
    if (at_end()) break;
    if (text[pos] == '\n' || text[pos] == '\r' || text[pos] == '#') {
      skip_line();
      continue;
    }
    // Only "export" followed by a space counts as the prefix. "export\tX=1" reads "export" as the
    // name and is skipped.
    if (text.substr(pos, 7) == "export ") {
      pos += 7;
      skip_blanks();
    }
    size_t name_start = pos;
    while (!at_end() && is_name_char(text[pos])) ++pos;
    std::string name(text.substr(name_start, pos - name_start));
    skip_blanks();
    if (name.empty() || at_end() || text[pos] != '=') {
      skip_line();
      continue;
    }
    ++pos;  // '='
    skip_blanks();

    std::string value;
    // Single quotes take every byte literally up to the next quote. Double quotes decode escapes,
    // and newlines inside them join the value, so the value may span lines.
    if (!at_end() && (text[pos] == '\'' || text[pos] == '"')) {
      char quote = text[pos++];
      bool closed = false;
      while (!at_end()) {
        char c = text[pos++];
        if (c == quote) {
          closed = true;
          break;
        }
        if (quote == '"' && c == '\\' && !at_end()) {
          char next = text[pos++];
          switch (next) {
            case 'n':
              value += '\n';
              break;
            case 't':
              value += '\t';
              break;
            case 'r':
              value += '\r';
              break;
            default:
              value += next;
              break;
          }
          continue;
        }
        value += c;
      }
      // The variable whose quote never closes is not stored, and no later line is read.
      if (!closed) break;  // an unterminated quote ends the file
      // Expansion runs on the decoded text, so it sees `${...}` that the escapes produced.
      if (quote == '"') value = expand(value, vars);
      // Anything after the closing quote on that line is dropped.
      skip_line();
    } else {
      auto newline = text.find('\n', pos);
      auto line_end = newline == std::string_view::npos ? text.size() : newline;
      std::string_view raw = text.substr(pos, line_end - pos);
      for (size_t i = 0; i < raw.size(); ++i) {
        // '#' begins a comment only at the start of the value or after a blank. "abc # c" gives
        // "abc", while "a#b" stays whole.
        if (raw[i] == '#' && (i == 0 || raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
          raw = raw.substr(0, i);
          break;
        }
      }
      value = expand(trim(raw), vars);
      // Parking `pos` on the newline lets `skip_line` step past it, or to the end of the text on
      // the last line.
      pos = line_end;
      skip_line();
    }
    // A name that appears again replaces the earlier value. Lines after it that expand the name
    // see the new value.
    vars[name] = value;
  }
  return vars;
}

bool load_dotenv(const std::filesystem::path& path, bool override) {
  // Binary mode keeps "\r" bytes as they are, so the parser sees exactly what the file holds.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  for (const auto& [name, value] : parse_dotenv(text.str())) {
    // With overwrite 0, `setenv` leaves a variable that is already set untouched. A file with no
    // assignments still returns true.
    setenv(name.c_str(), value.c_str(), override ? 1 : 0);
  }
  return true;
}

}  // namespace talvane
