/*
 * Makes and checks minisign key pairs, public key files and signature files with libsodium's
 * Ed25519 and BLAKE2b. Keys come from random bytes, from a fixed seed or from an unencrypted
 * secret key file. Key making, loading, signing and verifying first call ensure_sodium, so
 * libsodium is set up before it is used. Signing hashes the data with BLAKE2b-512, signs that
 * hash, then signs that signature joined to the trusted comment. Verifying reads the same four
 * lines back and checks both signatures against the key whose key id matches.
 */
#include "tools/localcloud/hosted/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tools/localcloud/crypto/encoding.h"

namespace talvane::localcloud {
namespace {

const unsigned char* bytes(const char* data) {
  return reinterpret_cast<const unsigned char*>(data);
}

void ensure_sodium() {
  // The static is initialised once, on the first call, so sodium_init runs a single time; a failed
  // start is remembered and every later call throws as well.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

// The full 64-byte BLAKE2b digest with no key: the prehash that "ED" signatures sign, and in
// minisign_keypair_from_seed the source of the key id.
std::string blake2b_512(std::string_view data) {
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  crypto_generichash_update(&state, bytes(data.data()), data.size());
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(digest.data()), digest.size());
  return digest;
}

// Expects keys.secret_key to hold libsodium's 64-byte secret key; the result is always the 64-byte
// detached signature.
std::string sign_detached(const MinisignKeyPair& keys, std::string_view message) {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       bytes(message.data()), message.size(), bytes(keys.secret_key.data()));
  return signature;
}

bool verify_detached(std::string_view signature, std::string_view message,
                     std::string_view public_key) {
  // A signature or key of the wrong length gives false before libsodium is called, so libsodium
  // never gets a buffer shorter than it reads.
  return signature.size() == crypto_sign_BYTES && public_key.size() == crypto_sign_PUBLICKEYBYTES &&
         crypto_sign_verify_detached(bytes(signature.data()), bytes(message.data()), message.size(),
                                     bytes(public_key.data())) == 0;
}

std::string key_id_bytes(const MinisignKeyPair& keys) {
  return std::string(reinterpret_cast<const char*>(keys.key_id.data()), keys.key_id.size());
}

// Splits on '\n' and drops one trailing '\r' per line, so CRLF files parse the same; a last line
// with no line end is still kept, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

MinisignKeyPair generate_minisign_keypair() {
  ensure_sodium();
  MinisignKeyPair keys;
  keys.public_key.resize(crypto_sign_PUBLICKEYBYTES);
  keys.secret_key.resize(crypto_sign_SECRETKEYBYTES);
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(keys.public_key.data()),
                      reinterpret_cast<unsigned char*>(keys.secret_key.data()));
  // A random key id, unlike minisign_keypair_from_seed, whose id is derived from the public key.
  randombytes_buf(keys.key_id.data(), keys.key_id.size());
  return keys;
}

MinisignKeyPair minisign_keypair_from_seed(std::string_view seed) {
  ensure_sodium();
  if (seed.size() != crypto_sign_SEEDBYTES)
    throw std::invalid_argument("the seed must be 32 bytes");
  MinisignKeyPair keys;
  keys.public_key.resize(crypto_sign_PUBLICKEYBYTES);
  keys.secret_key.resize(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(keys.public_key.data()),
                           reinterpret_cast<unsigned char*>(keys.secret_key.data()),
                           bytes(seed.data()));
  // The key id is the first 8 bytes of the public key's BLAKE2b-512 digest, so the same seed
  // always gives the same id as well as the same keys.
  const std::string digest = blake2b_512(keys.public_key);
  std::copy_n(digest.begin(), keys.key_id.size(), keys.key_id.begin());
  return keys;
}

Result<MinisignKeyPair> load_minisign_secret_key(const std::string& file_text) {
  ensure_sodium();
  auto lines = lines_of(file_text);
  // The first line is the untrusted comment and the second holds the Base64 key record.
  if (lines.size() < 2) return Error{"not a minisign secret key file"};
  auto decoded = base64_decode(lines[1]);
  // algorithm (2), KDF (2), checksum algorithm (2), salt (32), KDF limits (16), key id (8),
  // secret key (64), checksum (32)
  if (!decoded || decoded->size() != 158 || decoded->substr(0, 2) != "Ed" ||
      decoded->substr(4, 2) != "B2")
    return Error{"not a minisign secret key file"};
  // Two zero bytes in the KDF field mark a key with no password; any other value is refused, since
  // no key derivation is done here.
  if (decoded->substr(2, 2) != std::string(2, '\0'))
    return Error{"password-protected secret keys are not supported; make one with minisign -G -W"};
  MinisignKeyPair keys;
  // Offsets follow the layout above: 2+2+2+32+16 = 54 for the key id, 54+8 = 62 for the secret key
  // and 62+64 = 126 for the checksum.
  std::copy_n(decoded->begin() + 54, keys.key_id.size(), keys.key_id.begin());
  keys.secret_key = decoded->substr(62, crypto_sign_SECRETKEYBYTES);
  // libsodium's 64-byte secret key ends with the 32-byte public key, so the public key is taken
  // from it.
  keys.public_key = keys.secret_key.substr(crypto_sign_SEEDBYTES);
  const std::string checksum = decoded->substr(126, 32);
  // A checksum of all zero bytes is not compared; any other must equal the 32-byte BLAKE2b hash of
  // "Ed", the key id and the secret key.
  if (checksum != std::string(32, '\0')) {
    std::string expected(32, '\0');
    const std::string input = "Ed" + key_id_bytes(keys) + keys.secret_key;
    crypto_generichash(reinterpret_cast<unsigned char*>(expected.data()), expected.size(),
                       bytes(input.data()), input.size(), nullptr, 0);
    if (expected != checksum) return Error{"the secret key's checksum does not match"};
  }
  return keys;
}

std::string minisign_public_key_file(const MinisignKeyPair& keys) {
  // The key id reads as a little-endian number in upper-case hex, as minisign prints it.
  char hex[17];
  std::uint64_t id = 0;
  // Byte 7 is shifted in first and ends up most significant, so key_id {0x01, 0, 0, 0, 0, 0, 0, 0}
  // prints as 0000000000000001.
  for (int i = 7; i >= 0; --i) id = (id << 8) | keys.key_id[static_cast<size_t>(i)];
  std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(id));
  // The key line is "Ed", the 8-byte key id and the 32-byte public key: 42 bytes, which Base64
  // gives as 56 characters.
  return std::string("untrusted comment: minisign public key ") + hex + "\n" +
         base64_encode("Ed" + key_id_bytes(keys) + keys.public_key) + "\n";
}

std::string updater_public_key(const MinisignKeyPair& keys) {
  // Encodes the whole two-line file, comment line included, not only the key line.
  return base64_encode(minisign_public_key_file(keys));
}

std::string minisign_sign(const MinisignKeyPair& keys, std::string_view data,
                          const std::string& trusted_comment,
                          const std::string& untrusted_comment) {
  ensure_sodium();
  // The body signature covers the BLAKE2b-512 digest of the data, not the data itself, which is
  // what the "ED" tag written below declares.
  const std::string signature = sign_detached(keys, blake2b_512(data));
  // The global signature binds the trusted comment to this signature, so changing either breaks
  // it; the untrusted comment is covered by no signature.
  const std::string global = sign_detached(keys, signature + trusted_comment);
  return "untrusted comment: " + untrusted_comment + "\n" +
         base64_encode("ED" + key_id_bytes(keys) + signature) + "\n" +
         "trusted comment: " + trusted_comment + "\n" + base64_encode(global) + "\n";
}

bool minisign_verify(const std::string& public_key_file, std::string_view data,
                     const std::string& signature_file) {
  ensure_sodium();
  auto key_lines = lines_of(public_key_file);
  auto sig_lines = lines_of(signature_file);
  // The key file needs its key line and the signature file all four lines; anything shorter is
  // refused before any line is indexed.
  if (key_lines.size() < 2 || sig_lines.size() < 4) return false;
  auto key = base64_decode(key_lines[1]);
  auto sig = base64_decode(sig_lines[1]);
  auto global = base64_decode(sig_lines[3]);
  const std::string prefix = "trusted comment: ";
  // Lengths 42 and 74 are the 2-byte tag plus the 8-byte key id plus the 32-byte key or the
  // 64-byte signature; the third signature line must begin with the trusted-comment prefix.
  if (!key || !sig || !global || key->size() != 42 || sig->size() != 74 ||
      key->substr(0, 2) != "Ed" || sig_lines[2].rfind(prefix, 0) != 0)
    return false;
  // Bytes 2-9 of both records hold the key id, so a signature made with another key is refused
  // here before any signature check.
  if (key->substr(2, 8) != sig->substr(2, 8)) return false;
  const std::string public_key = key->substr(10);
  const std::string signature = sig->substr(10);
  const std::string algorithm = sig->substr(0, 2);
  bool body_ok = false;
  // The tag picks what the body signature covers: "ED" the digest, "Ed" the raw data; any other
  // tag leaves body_ok false.
  if (algorithm == "ED") body_ok = verify_detached(signature, blake2b_512(data), public_key);
  if (algorithm == "Ed") body_ok = verify_detached(signature, data, public_key);
  // The global signature is checked over the raw signature bytes followed by the comment text
  // after its prefix, the same input minisign_sign signed.
  return body_ok &&
         verify_detached(*global, signature + sig_lines[2].substr(prefix.size()), public_key);
}

}  // namespace talvane::localcloud
