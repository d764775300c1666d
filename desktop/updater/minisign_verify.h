#pragma once
// Checks update packages against the minisign public key the shell was built with: Ed25519 over
// the BLAKE2b-512 hash of the package ("ED") or over the package itself (legacy "Ed"), and over
// the signature's trusted comment.

#include <array>
#include <string>
#include <string_view>

#include "common/result.h"

namespace talvane::desktop {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The key setting: Base64 of the two-line public-key file (a comment line and the key line).
Result<MinisignPublicKey> parse_updater_public_key(std::string_view setting);

// `signature` is Base64 of the four-line signature file, as the update description carries it.
// The error says what is wrong in words a user can act on.
Status verify_minisign(const MinisignPublicKey& key, std::string_view data,
                       std::string_view signature);

}  // namespace talvane::desktop
