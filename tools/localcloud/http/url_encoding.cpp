/*
 * Appends percent-encoded parameters to the query of an address, keeping any fragment after them,
 * or replaces the address's fragment with them.
 */
#include "tools/localcloud/http/url_encoding.h"

namespace talvane::localcloud {
namespace {

// Pairs are joined as name=value with "&" in vector order; repeated names are all kept.
std::string encode_params(const UrlParams& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += percent_encode(name) + "=" + percent_encode(value);
  }
  return out;
}

}  // namespace

std::string with_query(const std::string& url, const UrlParams& params) {
  size_t hash = url.find('#');
  std::string base = url.substr(0, hash);
  std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  char joiner = base.find('?') == std::string::npos ? '?' : '&';
  return base + joiner + encode_params(params) + fragment;
}

std::string with_fragment(const std::string& url, const UrlParams& params) {
  // Any existing fragment is dropped before the new one is appended.
  return url.substr(0, url.find('#')) + "#" + encode_params(params);
}

}  // namespace talvane::localcloud
