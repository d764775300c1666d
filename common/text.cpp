/*
 * Byte-wise text helpers: trimming, ASCII-only case folding and comparison, percent escaping in
 * both directions and float formatting. They work on raw bytes and never consult a locale, so
 * multi-byte UTF-8 passes through untouched. Percent and form decoding share one private decoder
 * that differs only in how it treats "+".
 */
#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace talvane {

std::string trim(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  // An all-blank or empty input returns here, before the last-blank search, so the length computed
  // below is never taken from npos.
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  // first and last are inclusive, hence the +1: in " ab " first is 1 and last is 2, giving length
  // 2.
  return std::string(text.substr(first, last - first + 1));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string format_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Whole values below 1e16 in magnitude print with "%.1f": -3.0 gives "-3.0". At 1e16 and above,
  // to_chars gives the shortest form, e.g. "1e+16".
  if (value == std::floor(value) && std::fabs(value) < 1e16) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
  }
  char buffer[64];
  // With no precision argument, to_chars writes the shortest text that parses back to the same
  // double, e.g. 0.1 gives "0.1".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string url_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An escape needs two characters after the '%'. A '%' within the last two bytes, as in "100%",
    // is copied as is.
    if (c == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      // If either character is not a hex digit, as in "%zz", the '%' is copied and scanning
      // resumes at the next byte.
      if (high >= 0 && low >= 0) {
        // high * 16 + low spans 0 to 255, so every byte value, NUL included, can be produced.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Iterating as unsigned char keeps bytes at or above 0x80 non-negative, so the shifts below
  // index kHex within 0 to 15.
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble, then the low nibble: '/' (0x2F) becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  return url_decode(text, false);
}

std::string form_decode(std::string_view text) {
  return url_decode(text, true);
}

}  // namespace talvane
