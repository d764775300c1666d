/*
 * Checks page_permission_allowed against a table of page addresses and requests. Only a
 * microphone-only capture asked for by a page under the application's own origin is granted.
 * Origins that merely begin with the same text, a different port, another scheme and an empty
 * address are denied. On the own page, a request for video, for the display, for nothing, or of a
 * kind other than a capture is denied too.
 */
#include "desktop/shell/page_permissions.h"

#include <gtest/gtest.h>

namespace talvane::desktop {
namespace {

using Kind = PermissionAsk::Kind;

TEST(PagePermissions, OnlyAMicrophoneCaptureForTheApplicationsOwnPageIsAllowed) {
  // Audio alone, with no video or display: the one request shape the own page may be granted.
  const PermissionAsk microphone{Kind::user_media, true, false, false};
  struct Case {
    const char* page;
    PermissionAsk ask;
    bool allowed;
  };
  const Case cases[] = {
      {"talvane://localhost/index.html", microphone, true},
      {"talvane://localhost/index.html#/voice", microphone, true},
      // Any other origin, however close its name.
      {"https://talvane.app/", microphone, false},
      {"http://127.0.0.1:8790/", microphone, false},
      {"talvane://localhost.evil.example/index.html", microphone, false},
      {"talvane://localhost:8080/index.html", microphone, false},
      {"talvane://other/index.html", microphone, false},
      {"about:blank", microphone, false},
      {"", microphone, false},
      // The own page asking for more than the microphone, or for something else.
      {"talvane://localhost/index.html", {Kind::user_media, true, true, false}, false},
      {"talvane://localhost/index.html", {Kind::user_media, false, true, false}, false},
      {"talvane://localhost/index.html", {Kind::user_media, false, false, true}, false},
      {"talvane://localhost/index.html", {Kind::user_media, true, false, true}, false},
      {"talvane://localhost/index.html", {Kind::user_media, false, false, false}, false},
      {"talvane://localhost/index.html", {Kind::other, true, false, false}, false},
      {"talvane://localhost/index.html", {}, false},
  };
  for (const auto& c : cases) {
    // The failure message spells out every field of the request, since many cases differ only in
    // those.
    EXPECT_EQ(page_permission_allowed(c.page, c.ask), c.allowed)
        << c.page << " user_media=" << (c.ask.kind == Kind::user_media) << " audio=" << c.ask.audio
        << " video=" << c.ask.video << " display=" << c.ask.display;
  }
}

}  // namespace
}  // namespace talvane::desktop
