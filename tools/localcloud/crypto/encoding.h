#pragma once
// Byte and text encodings, digests and random identifiers shared by the account and hosted
// services.

#include <optional>
#include <string>
#include <string_view>

namespace talvane::localcloud {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
// The URL-safe alphabet without padding, as JWTs and PKCE use it.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

std::string sha256(std::string_view bytes);
std::string hmac_sha256(std::string_view key, std::string_view message);
// Compares without an early exit, for secrets.
bool equal_secrets(std::string_view a, std::string_view b);

std::string random_bytes(size_t count);
std::string random_hex(size_t byte_count);
// A random (version 4) UUID in its canonical lower-case form.
std::string new_uuid();
bool looks_like_uuid(std::string_view text);

}  // namespace talvane::localcloud
