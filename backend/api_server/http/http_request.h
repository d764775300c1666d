#pragma once
// A request as it came off the wire: method, decoded path and query, headers and body bytes.
// Endpoints read it through ApiRequest.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvane::api {

struct HttpRequest {
  std::string method;
  std::string path;                                          // percent-decoded, without the query
  std::multimap<std::string, std::string> params;            // decoded query members
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // The first header of that name (names compare without case), or "".
  std::string header(std::string_view name) const;
  void set_header(std::string name, std::string value);
  // The first query member of that name.
  std::optional<std::string> param(const std::string& name) const;
};

// Splits a request target ("/a%20b?x=1&y=two+words") into the decoded path and query members.
void set_target(HttpRequest& request, std::string_view target);

}  // namespace talvane::api
