/*
 * Splits the Authorization header into a lower-cased scheme and a trimmed credential, takes the
 * bearer token from that split, and reads query parameters, giving empty text for anything
 * missing.
 */
#include "tools/localcloud/http/request_fields.h"

#include "common/text.h"

namespace talvane::localcloud {

Authorization authorization_of(const HttpCall& call) {
  std::string header = trim(call.header("Authorization"));
  // The first blank or tab after trimming ends the scheme, so "Bearerabc" has no split and yields
  // both fields empty.
  auto blank = header.find_first_of(" \t");
  if (blank == std::string::npos) return {};
  // Trimming drops the run of blanks after the scheme; "Bearer   abc  " gives "abc".
  std::string credential = trim(std::string_view(header).substr(blank + 1));
  if (credential.empty()) return {};
  return {ascii_lower(std::string_view(header).substr(0, blank)), credential};
}

std::string bearer_token(const HttpCall& call) {
  Authorization authorization = authorization_of(call);
  // The scheme is already lower-cased, so "BEARER" and "bearer" both match.
  return authorization.scheme == "bearer" ? authorization.credential : std::string();
}

std::string query_value(const HttpCall& call, const std::string& name) {
  auto it = call.query.find(name);
  return it == call.query.end() ? std::string() : it->second;
}

}  // namespace talvane::localcloud
