#pragma once
// The emulated hosted service (the product's own web API, under /api): live provider
// credentials, personal-voice creation, switching and deletion, password change, account
// deletion, update policy and signed update descriptions. Calls are authorised by the account
// service's access tokens, and personal-voice results land in its account-state records.
// Transport-independent and thread-safe.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "tools/localcloud/accounts/account_service.h"
#include "tools/localcloud/accounts/profile_store.h"
#include "tools/localcloud/credentials/credential_registry.h"
#include "tools/localcloud/hosted/minisign.h"
#include "tools/localcloud/http/http_types.h"

namespace talvane::localcloud {

struct UpdatePolicy {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string severity = "optional";  // "optional", "recommended", "required"
  bool required = false;
  std::string title;
  std::string message;
  std::string min_supported_version;
};

struct UpdatePackage {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string file_name = "Talvane.app.tar.gz";
  std::string bytes;
  // Where clients download it; empty: this service serves it under
  // "/api/desktop/package/{file_name}" of `HostedOptions::public_base_url`.
  std::string url;
  // Answer with "platforms" keyed "{target}-{arch}" instead of a top-level "url".
  bool per_platform = false;
};

struct HostedOptions {
  std::chrono::seconds credential_lifetime{900};
  std::size_t max_sample_bytes = 10 * 1024 * 1024;
  // The status a newly made personal voice gets ("ready", or "processing" to test waiting).
  std::string new_voice_status = "ready";
  // What the credentials' "deepgramAccessToken" holds: "access_token" (as the real service
  // hands out), "api_key" (a key of the other kind, as a mislabelling service would) or "none"
  // (the member is left out, so the client falls back on a transcription key of its own).
  std::string deepgram_credential = "access_token";
  // How clients reach this service (with its mount prefix), for package addresses.
  std::string public_base_url;
  std::optional<UpdatePolicy> update_policy;
  std::optional<UpdatePackage> update_package;
};

class HostedService {
 public:
  // `accounts` and `credentials` must outlive the service. A fresh signing key is generated.
  HostedService(AccountService& accounts, CredentialRegistry& credentials,
                HostedOptions options = {});

  // `call.path` is relative to the service's mount point: "/api/...".
  HttpReply handle(const HttpCall& call);

  // Control hooks. reset() restores the start-up options; the signing key stays. The records
  // live in the account service and go with its reset.
  void reset();
  void set_options(HostedOptions options);
  HostedOptions options() const;
  void set_signing_key(MinisignKeyPair keys);
  MinisignKeyPair signing_key() const;
  // The Base64 public key the desktop updater is configured with.
  std::string updater_public_key() const;
  // The stored recording behind a personal voice, for the speech provider's use.
  std::optional<VoiceSample> voice_sample(const std::string& voice_id);
  // The voice provider dropped the voice: its recording goes, the account-state record stays
  // until its owner clears it. False for an unknown voice.
  bool forget_voice(const std::string& voice_id);
  // Moves a voice to another status (e.g. "processing" to "ready" or "failed"), as the cloning
  // would; false for an unknown voice.
  bool set_voice_status(const std::string& voice_id, const std::string& status);

 private:
  HttpReply route(const HttpCall& call, const HostedOptions& options);
  HttpReply live_credentials(const SignedInUser& user, const HostedOptions& options);
  HttpReply create_voice(const HttpCall& call, const SignedInUser& user,
                         const HostedOptions& options);
  HttpReply enable_voice(const HttpCall& call, const SignedInUser& user);
  HttpReply delete_voice(const SignedInUser& user);
  HttpReply change_password(const HttpCall& call, const SignedInUser& user);
  HttpReply delete_account(const SignedInUser& user);
  HttpReply update_description(const std::string& target, const std::string& arch,
                               const std::string& current, const HostedOptions& options);
  std::string now_text() const;

  AccountService& accounts_;
  CredentialRegistry& credentials_;
  const HostedOptions initial_options_;
  mutable std::mutex mutex_;
  HostedOptions options_;
  MinisignKeyPair signing_key_;
};

}  // namespace talvane::localcloud
