/*
 * Text helpers: trim strips ASCII whitespace from both ends, ascii_lower folds only A-Z, and
 * format_float writes whole doubles with one decimal and all other values in shortest round-trip
 * form.
 */
#include "backend/common/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace talvane {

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

std::string format_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == std::floor(value) && std::fabs(value) < 1e16) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
  }
  char buffer[64];
  // For example 2.5e20 is whole but beyond 1e16, so it prints as "2.5e+20" instead of a long run
  // of digits.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace talvane
