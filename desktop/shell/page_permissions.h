#pragma once
// Which of the web view's permission requests the shell grants. The page records a voice sample
// with its own microphone capture when the native recorder is unavailable, so a microphone-only
// capture asked for by the application's own page is allowed; everything else is denied, with
// nobody asked.

#include <string_view>

namespace talvane::desktop {

// A permission request as the web view describes it.
struct PermissionAsk {
  // A capture of the user's devices; anything else (location, notifications, the list of
  // devices, pointer lock, clipboard...) is `other`.
  enum class Kind { user_media, other };
  Kind kind = Kind::other;
  // What a capture asks for.
  bool audio = false;
  bool video = false;
  bool display = false;
};

// `page_uri` is the address of the page that asks.
bool page_permission_allowed(std::string_view page_uri, const PermissionAsk& ask);

}  // namespace talvane::desktop
