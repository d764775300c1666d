#pragma once
// Query or fragment parameters added to an address. Escaping and unescaping are the tree's one
// `percent_encode` / `percent_decode` / `form_decode` (common/text.h).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"

namespace talvane::localcloud {

using UrlParams = std::vector<std::pair<std::string, std::string>>;
// Adds `params` to the query of `url`, before any fragment.
std::string with_query(const std::string& url, const UrlParams& params);
// Replaces the fragment of `url` with `params`.
std::string with_fragment(const std::string& url, const UrlParams& params);

}  // namespace talvane::localcloud
