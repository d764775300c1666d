/*
 * Compares versions by splitting the part before any "-" or "+" at its dots into numbers, padding
 * the shorter list with zeros and comparing the lists element by element.
 */
#include "desktop/updater/version_order.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace talvane::desktop {
namespace {

std::vector<long> version_parts(const std::string& version) {
  std::string core = version.substr(0, version.find_first_of("-+"));
  std::vector<long> parts;
  std::stringstream in(core);
  std::string part;
  while (std::getline(in, part, '.')) {
    char* end = nullptr;
    long value = std::strtol(part.c_str(), &end, 10);
    // An empty part, or one with trailing non-digits such as "2a", counts as 0.
    parts.push_back(end && *end == '\0' && !part.empty() ? value : 0);
  }
  return parts;
}

}  // namespace

bool version_newer(const std::string& candidate, const std::string& than) {
  auto a = version_parts(candidate);
  auto b = version_parts(than);
  a.resize(std::max(a.size(), b.size()), 0);
  b.resize(a.size(), 0);
  return a > b;
}

}  // namespace talvane::desktop
