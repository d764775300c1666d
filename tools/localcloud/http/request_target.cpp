/*
 * Splits a request target at its first "?" into the raw path and a query map, drops any fragment,
 * and form-decodes each "&"-separated name=value pair.
 */
#include "tools/localcloud/http/request_target.h"

#include "tools/localcloud/http/url_encoding.h"

namespace talvane::localcloud {

Target parse_target(std::string_view target) {
  Target out;
  auto mark = target.find('?');
  out.path = std::string(target.substr(0, mark));
  if (mark == std::string_view::npos) return out;
  std::string_view query = target.substr(mark + 1);
  // Everything from "#" on is a fragment and is discarded.
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs, such as those from "&&" or a trailing "&", are skipped.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    // A later duplicate overwrites an earlier one: "x=1&x=2" keeps "2".
    out.query[name] = value;
  }
  return out;
}

}  // namespace talvane::localcloud
