/*
 * Reads configuration from the process environment. `env_get` is the single place that calls
 * `getenv`, and the other helpers build on it. Empty values count as unset for `env_or` and the
 * numeric readers. Numbers are parsed with `from_chars` after trimming and dropping one leading
 * '+'.
 */
#include "common/env.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "common/text.h"

namespace talvane {

std::optional<std::string> env_get(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path home_dir() {
  auto home = env_get("HOME");
  // An empty HOME falls back to "/" as well.
  return home && !home->empty() ? std::filesystem::path(*home) : std::filesystem::path("/");
}

std::string env_or(const char* name, std::string_view fallback) {
  auto value = env_get(name);
  if (!value || value->empty()) return std::string(fallback);
  return *value;
}

bool is_false_word(std::string_view value) {
  auto word = ascii_lower(trim(value));
  return word == "0" || word == "no" || word == "off" || word == "false";
}

namespace {

// `from_chars` rejects a leading '+', so one is removed: "+5" becomes "5". "+-5" is kept as it is,
// so it fails to parse rather than turning negative.
std::string_view without_plus(std::string_view text) {
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<int> parse_whole_number(std::string_view text) {
  std::string trimmed = trim(text);
  std::string_view digits = without_plus(trimmed);
  int value = 0;
  // A value outside the range of int gives `result_out_of_range`, which becomes nothing.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The empty check catches input such as "" or "+". The end check rejects trailing text such as
  // "5x".
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> parse_number(std::string_view text) {
  std::string trimmed = trim(text);
  std::string_view digits = without_plus(trimmed);
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Infinite or NaN durations would stall or spin whatever waits on them.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

Status read_env_int(const char* name, int& field) {
  auto text = env_get(name);
  if (!text || text->empty()) return ok_status();
  auto value = parse_whole_number(*text);
  if (!value) {
    return Error{std::string(name) + " must be a whole number, not '" + *text + "'"};
  }
  // `field` is written only on success, so it keeps its default after an error.
  field = *value;
  return ok_status();
}

Status read_env_number(const char* name, double& field) {
  auto text = env_get(name);
  if (!text || text->empty()) return ok_status();
  auto value = parse_number(*text);
  if (!value) return Error{std::string(name) + " must be a number, not '" + *text + "'"};
  field = *value;
  return ok_status();
}

bool env_flag(const char* name, bool fallback) {
  auto value = env_get(name);
  if (!value) return fallback;
  auto word = ascii_lower(trim(*value));
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (is_false_word(word)) return false;
  // An empty value lands here too, because it matches neither word list.
  return fallback;
}

}  // namespace talvane
