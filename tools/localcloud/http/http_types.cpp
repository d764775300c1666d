/*
 * Orders header names with POSIX `strcasecmp`, so a map keyed by it treats "Authorization" and
 * "authorization" as one key.
 */
#include "tools/localcloud/http/http_types.h"

#include <strings.h>

namespace talvane::localcloud {

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

}  // namespace talvane::localcloud
