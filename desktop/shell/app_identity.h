#pragma once
// What the shell is, fixed at build time: names, version, window and update settings.

#include <string>
#include <vector>

#include "desktop/shell/app_version.h"

namespace talvane::desktop {

inline constexpr const char* kProductName = "Talvane";
inline constexpr const char* kAppVersion = TALVANE_APP_VERSION;  // package.json's
inline constexpr const char* kBundleIdentifier = "com.orvelle.talvane";
inline constexpr const char* kEntryDocument = "index.html";
// The page's origin: the embedded files are served on this scheme and host.
inline constexpr const char* kAppScheme = "talvane";
inline constexpr const char* kAppOrigin = "talvane://localhost";

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr int kWindowWidth = 560;
inline constexpr int kWindowHeight = 760;
inline constexpr int kWindowMinWidth = 560;
inline constexpr int kWindowMinHeight = 600;
// #161616, opaque.
inline constexpr double kBackgroundRgb = 22.0 / 255.0;

inline constexpr const char* kKeepOnTopItem = "view_keep_on_top";

struct UpdaterConfig {
  // The hosted service's base URL followed by the update path; the updater fills the three
  // placeholders.
  std::string endpoint;
  // Base64 of the two-line minisign public-key file; empty in builds without updates.
  std::string public_key;
};

// From the build settings TALVANE_UPDATE_BASE_URL and TALVANE_UPDATER_PUBKEY; a non-empty
// `base_url` replaces the built-in hosted service (a local stand-in). The key never changes after
// the build: it alone decides which packages are installed.
UpdaterConfig updater_config(std::string base_url = "");

// The content security policy sent with every embedded file: the page may reach the backend on
// loopback `backend_port`, any https service and secure websocket, and nothing else over plain
// http but the origins in `loopback_services` (local stand-ins of the outside services).
std::string content_security_policy(int backend_port,
                                    const std::vector<std::string>& loopback_services = {});

}  // namespace talvane::desktop
