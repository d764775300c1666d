#include "desktop/shell/page_permissions.h"

#include <string>

#include "desktop/shell/app_identity.h"

namespace talvane::desktop {

bool page_permission_allowed(std::string_view page_uri, const PermissionAsk& ask) {
  // The origin's own slash: "talvane://localhost.evil/" is another origin.
  const std::string own_pages = std::string(kAppOrigin) + "/";
  if (page_uri.substr(0, own_pages.size()) != own_pages) return false;
  return ask.kind == PermissionAsk::Kind::user_media && ask.audio && !ask.video && !ask.display;
}

}  // namespace talvane::desktop
