/*
 * Implements HttpRequest's lookups and splits a request target into a percent-decoded path and
 * form-decoded query members. set_target clears params first, so a second call replaces them.
 * Headers keep their arrival order, so header() returns the earliest match.
 */
#include "backend/api_server/http/http_request.h"

#include <strings.h>

#include "common/text.h"

namespace talvane::api {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  // Sizes are compared first, which keeps strncasecmp within both views; they need not be
  // null-terminated. This is also why "Origi" never matches "Origin".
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

void set_target(HttpRequest& request, std::string_view target) {
  auto question = target.find('?');
  request.path = percent_decode(target.substr(0, question));
  request.params.clear();
  if (question == std::string_view::npos) return;
  auto query = target.substr(question + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto member = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // After the last member, query is empty and the loop ends; empty members, such as those from
    // "&&", are skipped.
    if (member.empty()) continue;
    auto equals = member.find('=');
    auto name = form_decode(member.substr(0, equals));
    auto value =
        equals == std::string_view::npos ? std::string() : form_decode(member.substr(equals + 1));
    request.params.emplace(std::move(name), std::move(value));
  }
}

}  // namespace talvane::api
