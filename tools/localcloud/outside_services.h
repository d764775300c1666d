#pragma once
// Plugs the hosted service and the account service into the local cloud. Their handlers are
// plain `Handler`s (HttpCall -> HttpReply) registered under kHostedPrefix and kSupabasePrefix;
// they issue provider credentials through `cloud.credentials()` and keep their files under
// `cloud.options().state_dir`.

#include "tools/localcloud/local_cloud.h"

namespace talvane::localcloud {

class OutsideServices {
 public:
  virtual ~OutsideServices() = default;
};

// Registers the services on `cloud` and returns whatever must live as long as it.
std::unique_ptr<OutsideServices> add_outside_services(LocalCloud& cloud);

}  // namespace talvane::localcloud
