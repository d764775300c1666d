/*
 * Parses the updater's minisign public key and checks a package's signature with libsodium. Both
 * inputs arrive as Base64 of a text file: lines_of splits the decoded file on newlines, dropping a
 * trailing carriage return, and each key or signature line is itself Base64. verify_minisign
 * checks, in order, the file's shape, the algorithm tag, the key id, the package signature, and
 * last the global signature. The package signature is over the BLAKE2b-512 digest for "ED" and
 * over the raw data for "Ed". The global signature covers the package signature followed by the
 * trusted comment.
 */
#include "desktop/updater/minisign_verify.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "desktop/shell/base64.h"

namespace talvane::desktop {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr char kBadSignature[] = "The update's signature is not valid";

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final newline adds no empty line, since the loop stops once start passes the end: "a\n"
  // gives just "a".
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

bool ed25519_ok(std::string_view signature, std::string_view message,
                const MinisignPublicKey& key) {
  // The size check runs first, so a signature of the wrong length is rejected before libsodium
  // reads a fixed number of bytes from it.
  return signature.size() == crypto_sign_BYTES &&
         crypto_sign_verify_detached(bytes(signature), bytes(message), message.size(),
                                     key.key.data()) == 0;
}

std::string blake2b_512(std::string_view data) {
  // An unkeyed hash at libsodium's maximum output size, 64 bytes.
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(), bytes(data),
                     data.size(), nullptr, 0);
  return digest;
}

}  // namespace

Result<MinisignPublicKey> parse_updater_public_key(std::string_view setting) {
  const Error bad{"The updater's public key is not a minisign public key"};
  auto file = base64_decode(setting);
  if (!file) return bad;
  auto lines = lines_of(*file);
  if (lines.size() < 2) return bad;
  auto raw = base64_decode(lines[1]);
  // The decoded key line is 42 bytes: the two-byte "Ed" tag, the 8-byte key id at offset 2 and the
  // 32-byte Ed25519 key at offset 10.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return bad;
  MinisignPublicKey key;
  std::copy_n(bytes(*raw) + 2, 8, key.key_id.begin());
  std::copy_n(bytes(*raw) + 10, 32, key.key.begin());
  return key;
}

Status verify_minisign(const MinisignPublicKey& key, std::string_view data,
                       std::string_view signature) {
  // libsodium must be initialized before its functions run, and calling sodium_init again on later
  // checks is allowed.
  if (sodium_init() < 0) return Error{"The signature checker could not start"};
  auto file = base64_decode(signature);
  if (!file) return Error{kBadSignature};
  auto lines = lines_of(*file);
  // The untrusted comment at index 0 is never checked; index 2 must carry the trusted prefix.
  if (lines.size() < 4 || lines[2].rfind(kTrustedPrefix, 0) != 0) return Error{kBadSignature};
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The signature line decodes to 74 bytes: the tag, the 8-byte key id and the 64-byte signature
  // from offset 10.
  if (!sig || !global || sig->size() != 74) return Error{kBadSignature};
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return Error{kBadSignature};
  // A mismatched key id is reported with its own message, before any signature is checked.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), bytes(*sig) + 2)) {
    return Error{"The update was signed with a key this application does not trust"};
  }
  const std::string body_signature = sig->substr(10);
  const bool body_ok = algorithm == "ED" ? ed25519_ok(body_signature, blake2b_512(data), key)
                                         : ed25519_ok(body_signature, data, key);
  if (!body_ok) return Error{"The update's signature does not match the downloaded package"};
  const std::string trusted = lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the package signature bytes followed by the trusted comment. A
  // comment changed after signing fails here even when the package check has passed.
  if (!ed25519_ok(*global, body_signature + trusted, key)) return Error{kBadSignature};
  return ok_status();
}

}  // namespace talvane::desktop
