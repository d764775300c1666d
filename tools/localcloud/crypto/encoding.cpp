/*
 * Implements Base64 in both alphabets through one encoder and one decoder, SHA-256 and
 * HMAC-SHA-256 through OpenSSL, constant-time comparison, and random bytes, hex and version 4
 * UUIDs. The UUID and hex helpers all draw on random_bytes, which throws when OpenSSL cannot
 * supply randomness.
 */
#include "tools/localcloud/crypto/encoding.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <stdexcept>

namespace talvane::localcloud {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every 3 bytes become 4 symbols. A 1-byte tail gives 2 symbols plus "==" and a 2-byte tail gives
// 3 plus "=", e.g. "xy" encodes to 3 symbols and one '='. Without padding the '=' marks are
// omitted.
std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  // Room for the padded length: 5 bytes reserve (5+2)/3*4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // The `i + 2 < size` bound stops with 0, 1 or 2 bytes left for the tail below.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

// Trailing '=' marks are stripped, so padding is optional. Symbols feed 6 bits each, and a byte is
// emitted whenever 8 or more bits are buffered. Leftover bits under 8 are dropped unchecked. High
// bits shifting out of the unsigned buffer are harmless because only the low 8 are read.
std::optional<std::string> decode(std::string_view text, const char* alphabet) {
  std::array<int, 256> value{};
  value.fill(-1);
  // Rebuilt on each call; any character outside the alphabet, including '=' in mid-text, maps to
  // -1 and fails, so "!!" is refused.
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = i;
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A length that leaves one symbol over after whole groups carries only 6 bits, which cannot make
  // a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = value[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  return encode(bytes, kBase64, true);
}
std::optional<std::string> base64_decode(std::string_view text) {
  return decode(text, kBase64);
}
std::string base64url_encode(std::string_view bytes) {
  return encode(bytes, kBase64Url, false);
}
std::optional<std::string> base64url_decode(std::string_view text) {
  return decode(text, kBase64Url);
}

std::string sha256(std::string_view bytes) {
  // Returns the raw 32-byte digest, not hex.
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
  // Sized for the largest digest, then trimmed to the length HMAC reports (32 for SHA-256).
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(),
            reinterpret_cast<unsigned char*>(digest.data()), &length))
    throw std::runtime_error("HMAC failed");
  digest.resize(length);
  return digest;
}

bool equal_secrets(std::string_view a, std::string_view b) {
  // Only the length check can exit early; equal-length contents are compared in constant time.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_bytes(size_t count) {
  std::string bytes(count, '\0');
  // A zero count skips RAND_bytes and returns an empty string.
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("no random bytes");
  return bytes;
}

std::string random_hex(size_t byte_count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Two lowercase digits per byte, so random_hex(6) gives 12 characters.
  for (unsigned char b : random_bytes(byte_count)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string new_uuid() {
  std::string hex = random_hex(16);
  // Of the 32 digits, index 12 becomes the version digit 4. Index 16 keeps the low two bits of its
  // random value to pick 8, 9, a or b as the variant, e.g. 'e' (14, low bits 2) becomes 'a'.
  hex[12] = '4';
  hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

// Checks only the 8-4-4-4-12 shape with dashes at 8, 13, 18 and 23, and accepts either case; the
// version and variant digits are not checked.
bool looks_like_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace talvane::localcloud
