#include "backend/net/http_message.h"

#include <algorithm>

namespace talvane::net {

namespace {

// Header names are ASCII; no locale should change how they compare.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

MultipartPart MultipartPart::field(std::string name, std::string value) {
  return MultipartPart{std::move(name), std::move(value), std::nullopt, {}};
}

MultipartPart MultipartPart::file(std::string name, std::string filename, std::string data,
                                  std::string content_type) {
  return MultipartPart{std::move(name), std::move(data), std::move(filename),
                       std::move(content_type)};
}

}  // namespace talvane::net
