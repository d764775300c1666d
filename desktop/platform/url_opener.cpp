/*
 * Starts xdg-open detached, with the URL as its only argument and no shell.
 */
#include "desktop/platform/url_opener.h"

#include "desktop/platform/child_process.h"

namespace talvane::desktop {

Status XdgUrlOpener::open(const std::string& url) {
  LaunchOptions options;
  options.program = "xdg-open";
  options.args = {url};
  return launch_detached(options);
}

}  // namespace talvane::desktop
