/*
 * Hashes and checks passwords in libsodium's Argon2id string format. The stored string carries its
 * own salt and cost settings, so verify_password needs nothing else.
 */
#include "tools/localcloud/accounts/password_hash.h"

#include <sodium.h>

#include <stdexcept>

namespace talvane::localcloud {
namespace {

void ensure_sodium() {
  // A function-local static runs sodium_init once per process; if that failed, every later call
  // throws as well.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

std::string hash_password(const std::string& password, bool fast) {
  ensure_sodium();
  char out[crypto_pwhash_STRBYTES];
  // With fast set, both the operations and memory limits drop to libsodium's minimum.
  const auto ops = fast ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  const auto mem = fast ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  if (crypto_pwhash_str(out, password.data(), password.size(), ops, mem) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool verify_password(const std::string& hash, const std::string& password) {
  ensure_sodium();
  // An empty stored hash never matches and is not passed to libsodium.
  if (hash.empty()) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace talvane::localcloud
