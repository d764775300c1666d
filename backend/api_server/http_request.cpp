/*
 * Splits a request target into a decoded path and query parameters, decodes percent escapes, and
 * looks up headers by name without regard to case. Headers are kept as a list in arrival order.
 * header returns the first match, and set_header appends rather than replaces.
 */
#include "backend/api_server/http_request.h"

#include <strings.h>

namespace talvane::api {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool same_name(std::string_view a, std::string_view b) {
  // The sizes are compared first, because strncasecmp over a.size() bytes would otherwise accept a
  // prefix.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

void HttpRequest::set_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> HttpRequest::param(const std::string& name) const {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An escape needs two hex digits after the "%". "%41" becomes "A", while "%zz" or a "%4" at
    // the end is copied literally.
    if (c == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

void set_target(HttpRequest& request, std::string_view target) {
  auto question = target.find('?');
  // In the path a "+" stays a plus; only query names and values read "+" as a space.
  request.path = percent_decode(target.substr(0, question), /*plus_is_space=*/false);
  request.params.clear();
  if (question == std::string_view::npos) return;
  auto query = target.substr(question + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto member = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty members, from "&&" or a trailing "&", are skipped.
    if (member.empty()) continue;
    auto equals = member.find('=');
    auto name = percent_decode(member.substr(0, equals), true);
    // A member without "=" gets an empty value, so "?flag" sets flag to "".
    auto value = equals == std::string_view::npos ? std::string()
                                                  : percent_decode(member.substr(equals + 1), true);
    request.params.emplace(std::move(name), std::move(value));
  }
}

}  // namespace talvane::api
