/*
 * Builds two things the desktop shell needs. The first is the updater's endpoint template and
 * public key, both fixed at build time unless defined beforehand. The second is the page's Content
 * Security Policy, which lets the page reach the local backend port and any listed loopback
 * origins.
 */
#include "desktop/shell/app_identity.h"

#ifndef TALVANE_UPDATE_BASE_URL
#define TALVANE_UPDATE_BASE_URL "https://api.talvane.app"
#endif
#ifndef TALVANE_UPDATER_PUBKEY
#define TALVANE_UPDATER_PUBKEY ""
#endif

namespace talvane::desktop {

UpdaterConfig updater_config(std::string base) {
  // An empty base falls back to the build-time default. Trailing slashes are removed so the path
  // joins with exactly one slash; for example, "x/" and "x//" both become "x".
  if (base.empty()) base = TALVANE_UPDATE_BASE_URL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // {{target}}, {{arch}} and {{current_version}} are left in the string as literal placeholders.
  return {base + "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}",
          TALVANE_UPDATER_PUBKEY};
}

std::string content_security_policy(int backend_port,
                                    const std::vector<std::string>& loopback_services) {
  const std::string port = std::to_string(backend_port);
  std::string services;
  // Each origin gets a leading space so it joins the connect-src list after the localhost entries.
  for (const auto& origin : loopback_services) services += " " + origin;
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "font-src 'self' data:; "
         "img-src 'self' asset: data: blob: https:; "
         "media-src 'self' data: blob: https:; "
         "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:" +
         port + " http://localhost:" + port + services +
         " https: wss:; "
         "worker-src 'self' blob:; "
         "frame-src 'self' https:; "
         "object-src 'none'; "
         "base-uri 'none'; "
         "form-action 'none'";
}

}  // namespace talvane::desktop
