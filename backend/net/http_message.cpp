/*
 * Header lookup over the ordered list, plus builders for multipart parts: a field leaves filename
 * unset and content type empty, and a file sets both.
 */
#include "backend/net/http_message.h"

#include "common/text.h"

namespace talvane::net {

// Linear scan: with a repeated name the first pair in list order wins, and no match gives nullopt.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_ascii_case(key, name)) return value;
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
