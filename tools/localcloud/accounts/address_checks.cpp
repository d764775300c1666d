/*
 * Cheap shape checks on e-mail addresses and redirect URLs.
 */
#include "tools/localcloud/accounts/address_checks.h"

#include <algorithm>
#include <cctype>

namespace talvane::localcloud {

bool plausible_email(const std::string& email) {
  if (email.size() > 255) return false;
  size_t at = email.find('@');
  if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos)
    return false;
  size_t dot = email.find('.', at + 2);
  if (dot == std::string::npos || dot + 1 >= email.size()) return false;
  return std::none_of(email.begin(), email.end(),
                      [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); });
}

bool safe_redirect_target(const std::string& url) {
  return (url.rfind("http://", 0) == 0 && url.size() > 7) ||
         (url.rfind("https://", 0) == 0 && url.size() > 8);
}

}  // namespace talvane::localcloud
