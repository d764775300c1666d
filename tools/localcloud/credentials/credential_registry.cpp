/*
 * Keeps a map from (provider, credential) to an expiry and a kind, all guarded by one mutex.
 * `issue` makes random credentials that last a given lifetime; `allow` adds ones that never
 * expire. `kind_of` and `valid` treat expired entries as absent but do not remove them; only
 * `reset` empties the map.
 */
#include "tools/localcloud/credentials/credential_registry.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

namespace talvane::localcloud {

std::string CredentialRegistry::issue(Provider provider, std::chrono::seconds lifetime,
                                      CredentialKind kind) {
  // 18 random bytes become 36 lowercase hex digits after the prefix.
  unsigned char bytes[18];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  std::string credential = kIssuedCredentialPrefix;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    credential += hex;
  }
  // Only the map write is locked; random generation happens outside the lock.
  std::lock_guard lock(mutex_);
  // Expiry is on the steady clock, so wall-clock changes do not shorten or extend a credential.
  entries_[{provider, credential}] = {std::chrono::steady_clock::now() + lifetime, kind};
  return credential;
}

void CredentialRegistry::allow(Provider provider, const std::string& credential,
                               CredentialKind kind) {
  std::lock_guard lock(mutex_);
  // now() never reaches time_point::max, so the entry never expires. It overwrites any earlier
  // entry for the same pair, including its kind.
  entries_[{provider, credential}] = {std::chrono::steady_clock::time_point::max(), kind};
}

bool CredentialRegistry::valid(Provider provider, const std::string& credential) const {
  return kind_of(provider, credential).has_value();
}

std::optional<CredentialKind> CredentialRegistry::kind_of(Provider provider,
                                                          const std::string& credential) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({provider, credential});
  // The expiry instant itself counts as expired, so a zero lifetime gives a credential that is
  // never valid.
  if (it == entries_.end() || std::chrono::steady_clock::now() >= it->second.expiry) {
    return std::nullopt;
  }
  return it->second.kind;
}

void CredentialRegistry::reset() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace talvane::localcloud
