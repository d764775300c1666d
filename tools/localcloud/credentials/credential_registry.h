#pragma once
// Provider credentials handed out by the emulated hosted service and checked by the emulated
// providers. Thread-safe.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace talvane::localcloud {

enum class Provider { OpenAI, Deepgram, Cartesia, ElevenLabs };

// What a credential is. A provider that tells the two apart takes each under its own
// authorisation scheme: the transcription service takes "Token <api key>" and
// "Bearer <access token>", and refuses a credential under the other scheme.
enum class CredentialKind { ApiKey, AccessToken };

// Every credential the registry issues starts with this, so that a check over logs can tell one.
inline constexpr const char* kIssuedCredentialPrefix = "lc_";

class CredentialRegistry {
 public:
  // A fresh random credential of `kind` for `provider`, valid for `lifetime`.
  std::string issue(Provider provider, std::chrono::seconds lifetime,
                    CredentialKind kind = CredentialKind::ApiKey);
  // Accept `credential` for `provider` forever (static keys given on the command line or by a
  // test).
  void allow(Provider provider, const std::string& credential,
             CredentialKind kind = CredentialKind::ApiKey);
  bool valid(Provider provider, const std::string& credential) const;
  // The kind of a credential valid for `provider` now; empty for any other.
  std::optional<CredentialKind> kind_of(Provider provider, const std::string& credential) const;
  void reset();

 private:
  struct Entry {
    std::chrono::steady_clock::time_point expiry;
    CredentialKind kind;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<Provider, std::string>, Entry> entries_;
};

}  // namespace talvane::localcloud
