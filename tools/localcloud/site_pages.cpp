/*
 * Serves the site pages and the control that sets where the sign-in pages send tokens. handle
 * gives the hand-over page, with the desktop address filled in under the mutex, for three exact
 * paths, and the plain page for anything else. control reads the address, or checks and replaces
 * it. reset puts back the default. The mutex guards only the address, which handle and control may
 * use from different threads.
 */
#include "tools/localcloud/site_pages.h"

#include <nlohmann/json.hpp>

#include "tools/localcloud/http/json_body.h"
#include "tools/localcloud/http/replies.h"

namespace talvane::localcloud {
namespace {

// The tokens never appear on the page or in its address once read.
constexpr const char* kHandOverPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Talvane sign-in</title></head>
<body style="background:#111;color:#f5f5f5;font-family:sans-serif;text-align:center;padding:48px">
<p id="status">Finishing sign-in…</p>
<script>
(async () => {
  const fragment = new URLSearchParams(location.hash.slice(1));
  const query = new URLSearchParams(location.search);
  history.replaceState(null, "", location.pathname);
  const status = document.getElementById("status");
  const failure = fragment.get("error_description") || query.get("error_description");
  if (failure) { status.textContent = failure; return; }
  const body = {
    access_token: fragment.get("access_token") || "",
    refresh_token: fragment.get("refresh_token") || "",
    type: query.get("flow") || fragment.get("type") || "signin",
  };
  try {
    const answer = await fetch(DESKTOP_API + "/api/auth/external-callback", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    status.textContent = answer.ok ? "Signed in. You can return to Talvane." : "Talvane did not accept the sign-in.";
  } catch {
    status.textContent = "Talvane is not running on this computer.";
  }
})();
</script></body></html>
)HTML";

constexpr const char* kPlainPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Talvane</title></head>
<body style="background:#111;color:#f5f5f5;font-family:sans-serif;padding:48px">
<p>A stand-in for a page of the Talvane web site.</p></body></html>
)HTML";

bool is_hand_over(const std::string& path) {
  // The match is exact, trailing slash included: "/auth/callback" without it gets the plain page.
  return path == "/auth/callback/" || path == "/auth/confirmed/" || path == "/auth/reset/";
}

}  // namespace

HttpReply SitePages::handle(const HttpCall& call) const {
  HttpReply reply;
  reply.content_type = "text/html; charset=utf-8";
  // Other methods get 405 as text, without the caching headers added below.
  if (call.method != "GET") {
    reply.status = 405;
    reply.body = "Method not allowed";
    return reply;
  }
  if (!is_hand_over(call.path)) {
    reply.body = kPlainPage;
  } else {
    std::lock_guard lock(mutex_);
    // The address goes in as a JSON string, so it cannot end the script.
    std::string address = nlohmann::json(desktop_api_url_).dump();
    std::string page = kHandOverPage;
    // Replaces the first occurrence, which is the only one in the template; 11 is the length of
    // "DESKTOP_API".
    page.replace(page.find("DESKTOP_API"), 11, address);
    reply.body = page;
  }
  // These keep the page out of caches and keep its address out of the Referer header of requests
  // it makes.
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.headers.emplace_back("Referrer-Policy", "no-referrer");
  return reply;
}

HttpReply SitePages::control(const HttpCall& call) {
  // Only "/options" exists. Any other path, or another method, gets 404 with the method and path
  // in the message.
  if (call.path != "/options" || (call.method != "GET" && call.method != "POST"))
    return json_error("no control " + call.method + " " + call.path + " for site", 404);
  std::lock_guard lock(mutex_);
  if (call.method == "POST") {
    auto body = parse_json_body(call.body);
    // The body must be an object with a string "desktop_api_url"; otherwise the reply is 400 and
    // the stored address is unchanged.
    if (!body || !body->is_object() || !body->contains("desktop_api_url") ||
        !(*body)["desktop_api_url"].is_string())
      return json_error("give \"desktop_api_url\" as text", 400);
    auto url = (*body)["desktop_api_url"].get<std::string>();
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
      return json_error("desktop_api_url must be an http or https address", 400);
    desktop_api_url_ = url;
  }
  // Both methods answer with the current address, so a POST echoes what it stored.
  return json_reply({{"desktop_api_url", desktop_api_url_}});
}

void SitePages::reset() {
  std::lock_guard lock(mutex_);
  // Must match the member's initializer so that reset returns to the starting state.
  desktop_api_url_ = "http://127.0.0.1:8790";
}

}  // namespace talvane::localcloud
