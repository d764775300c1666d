#pragma once
// How update versions compare.

#include <string>

namespace talvane::desktop {

// Dotted numeric versions ("0.2.10" > "0.2.9"); a part that is not a number compares as 0, and
// anything after "-" or "+" is ignored.
bool version_newer(const std::string& candidate, const std::string& than);

}  // namespace talvane::desktop
