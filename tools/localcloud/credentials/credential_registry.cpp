#include "tools/localcloud/credentials/credential_registry.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

namespace talvane::localcloud {

std::string CredentialRegistry::issue(Provider provider, std::chrono::seconds lifetime) {
  unsigned char bytes[18];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  std::string credential = "lc_";
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    credential += hex;
  }
  std::lock_guard lock(mutex_);
  expiry_[{provider, credential}] = std::chrono::steady_clock::now() + lifetime;
  return credential;
}

void CredentialRegistry::allow(Provider provider, const std::string& credential) {
  std::lock_guard lock(mutex_);
  expiry_[{provider, credential}] = std::chrono::steady_clock::time_point::max();
}

bool CredentialRegistry::valid(Provider provider, const std::string& credential) const {
  std::lock_guard lock(mutex_);
  auto it = expiry_.find({provider, credential});
  return it != expiry_.end() && std::chrono::steady_clock::now() < it->second;
}

void CredentialRegistry::reset() {
  std::lock_guard lock(mutex_);
  expiry_.clear();
}

}  // namespace talvane::localcloud
