#pragma once
// A stand-in for the product web site's sign-in pages, under "/site": "/auth/callback/",
// "/auth/confirmed/" and "/auth/reset/". Like the real pages, each hands the tokens the account
// service put in its fragment to the desktop backend's external sign-in callback (by default on
// 127.0.0.1:8790, where the shell runs it), with the flow from the query (`flow`) or the fragment
// (`type`), and removes them from the address. Any other path below "/site" is a plain page, so
// the site's other links open.

#include <mutex>
#include <string>

#include "tools/localcloud/http/http_types.h"

namespace talvane::localcloud {

inline constexpr const char* kSitePrefix = "/site";

class SitePages {
 public:
  HttpReply handle(const HttpCall& call) const;
  // GET|POST /options {"desktop_api_url"}: where the pages hand the tokens.
  HttpReply control(const HttpCall& call);
  void reset();

 private:
  mutable std::mutex mutex_;
  std::string desktop_api_url_ = "http://127.0.0.1:8790";
};

}  // namespace talvane::localcloud
