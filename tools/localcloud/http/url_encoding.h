#pragma once
// Percent-encoding of URL parts, and query or fragment parameters added to an address.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvane::localcloud {

// Every byte but the unreserved ones (letters, digits, "-", "_", ".", "~") as "%XX".
std::string percent_encode(std::string_view text);
// Decodes "%XX" escapes; a malformed escape is kept as it is, and "+" stays "+".
std::string percent_decode(std::string_view text);
// A form field (a query parameter): "+" is a blank, then as percent_decode.
std::string form_decode(std::string_view text);

using UrlParams = std::vector<std::pair<std::string, std::string>>;
// Adds `params` to the query of `url`, before any fragment.
std::string with_query(const std::string& url, const UrlParams& params);
// Replaces the fragment of `url` with `params`.
std::string with_fragment(const std::string& url, const UrlParams& params);

}  // namespace talvane::localcloud
