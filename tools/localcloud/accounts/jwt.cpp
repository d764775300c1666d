/*
 * Signs and checks HS256 tokens. sign_jwt encodes a fixed header and the claims, then appends an
 * HMAC-SHA256 of the two encoded parts under the secret. verify_jwt splits a token, rejects any
 * algorithm but HS256, and returns the claims only once the signature matches; expiry and other
 * claim checks are left to callers.
 */
#include "tools/localcloud/accounts/jwt.h"

#include "common/bounded_json.h"
#include "tools/localcloud/crypto/encoding.h"

namespace talvane::localcloud {

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret) {
  const nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  std::string signing_input =
      base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
  return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

std::optional<nlohmann::json> verify_jwt(std::string_view token, std::string_view secret) {
  size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = token.find('.', first + 1);
  // Exactly three dot-separated parts are accepted, so a third dot rejects the token.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return std::nullopt;
  auto header_text = base64url_decode(token.substr(0, first));
  auto claims_text = base64url_decode(token.substr(first + 1, second - first - 1));
  auto signature = base64url_decode(token.substr(second + 1));
  if (!header_text || !claims_text || !signature) return std::nullopt;
  auto header = parse_json_bounded(*header_text);
  // The algorithm is checked before the signature, so a token naming another algorithm is refused
  // even when its MAC happens to match.
  if (!header.is_object() || header.value("alg", "") != "HS256") return std::nullopt;
  // The MAC is taken over the token's own encoded text up to the second dot, not over re-encoded
  // JSON, so it matches what sign_jwt signed byte for byte.
  if (!equal_secrets(*signature, hmac_sha256(secret, token.substr(0, second)))) return std::nullopt;
  auto claims = parse_json_bounded(*claims_text);
  if (!claims.is_object()) return std::nullopt;
  return claims;
}

}  // namespace talvane::localcloud
