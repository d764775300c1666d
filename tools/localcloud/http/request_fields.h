#pragma once
// Reading the credential and the query parameters of a call.

#include <string>

#include "tools/localcloud/http/http_types.h"

namespace talvane::localcloud {

// "Authorization: <scheme> <credential>", the scheme lower-cased; both empty when the header is
// missing or has no credential.
struct Authorization {
  std::string scheme;
  std::string credential;
};
Authorization authorization_of(const HttpCall& call);

// The token of an "Authorization: Bearer ..." header (scheme in any letter case), else empty.
std::string bearer_token(const HttpCall& call);

// A query parameter, or empty when it is missing.
std::string query_value(const HttpCall& call, const std::string& name);

}  // namespace talvane::localcloud
