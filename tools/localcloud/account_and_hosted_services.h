#pragma once
// Plugs the hosted service and the account service into the local cloud: their handlers under
// kHostedPrefix and kSupabasePrefix, their test controls under "/control/accounts" and
// "/control/hosted". They issue provider credentials through `cloud.credentials()` and keep their
// files under `cloud.options().state_dir`.

#include <memory>
#include <string>

#include "tools/localcloud/local_cloud.h"

namespace talvane::localcloud {

class AccountAndHostedServices {
 public:
  virtual ~AccountAndHostedServices() = default;
  // The server listens at `http_url` ("http://127.0.0.1:<port>"): addresses the services hand
  // out (token issuer, e-mail links, update packages) start with it from now on.
  virtual void started(const std::string& http_url) = 0;
  // A confirmed user with a ready personal voice, made now or brought up to date (its password
  // set to `password`); answers the user's id. Providers know every voice id, so the voice speaks
  // at once.
  virtual Result<std::string> add_ready_user(const std::string& email,
                                             const std::string& password) = 0;
};

// Registers the services on `cloud` before it starts; the result must live as long as it.
std::unique_ptr<AccountAndHostedServices> add_account_and_hosted_services(LocalCloud& cloud);

}  // namespace talvane::localcloud
