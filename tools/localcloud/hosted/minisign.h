#pragma once
// Minisign signatures (Ed25519 over the BLAKE2b-512 hash of the file, "ED", with a signed trusted
// comment), as the desktop updater checks them on update packages. Test keys only: the secret
// key is held in memory, never written.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace talvane::localcloud {

struct MinisignKeyPair {
  std::array<std::uint8_t, 8> key_id{};
  std::string public_key;  // 32 bytes
  std::string secret_key;  // 64 bytes (libsodium's seed and public key)
};

MinisignKeyPair generate_minisign_keypair();
// The same pair for the same 32-byte seed, so a test can fix the updater's key in advance.
MinisignKeyPair minisign_keypair_from_seed(std::string_view seed);
// A secret key file made by `minisign -G -W` (no password); password-protected files are refused.
Result<MinisignKeyPair> load_minisign_secret_key(const std::string& file_text);

// The two-line public key file ("untrusted comment: ..." and the Base64 key line).
std::string minisign_public_key_file(const MinisignKeyPair& keys);
// That file in Base64: the form the updater's public-key setting takes.
std::string updater_public_key(const MinisignKeyPair& keys);

// The four-line signature file for `data`.
std::string minisign_sign(
    const MinisignKeyPair& keys, std::string_view data, const std::string& trusted_comment,
    const std::string& untrusted_comment = "signature from minisign secret key");

// Checks a signature file against a public key file; accepts prehashed "ED" and legacy "Ed".
bool minisign_verify(const std::string& public_key_file, std::string_view data,
                     const std::string& signature_file);

}  // namespace talvane::localcloud
