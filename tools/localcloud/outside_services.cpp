#include "tools/localcloud/outside_services.h"

namespace talvane::localcloud {

namespace {

// Until the real services are wired in, their prefixes answer with a clear error instead of a
// bare 404, so a misconfigured run says what is missing.
Handler not_wired(const std::string& name) {
  return [name](const HttpCall&) {
    return json_error(501, "the " + name + " service is not part of this build");
  };
}

}  // namespace

std::unique_ptr<OutsideServices> add_outside_services(LocalCloud& cloud) {
  cloud.router().add_service(kHostedPrefix, not_wired("hosted"));
  cloud.router().add_service(kSupabasePrefix, not_wired("account"));
  return std::make_unique<OutsideServices>();
}

}  // namespace talvane::localcloud
