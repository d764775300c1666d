#pragma once
// Checks the auth API makes on the addresses it is given.

#include <string>

namespace talvane::localcloud {

bool plausible_email(const std::string& email);
// Only absolute http and https addresses may be redirected to.
bool safe_redirect_target(const std::string& url);

}  // namespace talvane::localcloud
