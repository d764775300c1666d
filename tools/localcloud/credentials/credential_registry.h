#pragma once
// Provider credentials handed out by the emulated hosted service and checked by the emulated
// providers. Thread-safe.

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace talvane::localcloud {

enum class Provider { OpenAI, Deepgram, Cartesia, ElevenLabs };

class CredentialRegistry {
 public:
  // A fresh random credential for `provider`, valid for `lifetime`.
  std::string issue(Provider provider, std::chrono::seconds lifetime);
  // Accept `credential` for `provider` forever (static keys given on the command line or by a
  // test).
  void allow(Provider provider, const std::string& credential);
  bool valid(Provider provider, const std::string& credential) const;
  void reset();

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<Provider, std::string>, std::chrono::steady_clock::time_point> expiry_;
};

}  // namespace talvane::localcloud
