#pragma once
// HS256 JSON Web Tokens: the shape of the account service's access tokens and API keys.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace talvane::localcloud {

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret);

// The claims of a token whose HS256 signature matches `secret`; none for anything else (other
// algorithms included). Expiry is the caller's business: it owns the clock.
std::optional<nlohmann::json> verify_jwt(std::string_view token, std::string_view secret);

}  // namespace talvane::localcloud
