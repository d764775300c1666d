/*
 * Keeps endpoints in an ordered map keyed by (path, method), so an exact pair is found directly
 * and all methods of one path sit next to each other.
 */
#include "backend/api_server/http/router.h"

#include <stdexcept>

namespace talvane::api {

void Router::add(const std::string& method, const std::string& path, Handler handler) {
  auto [it, inserted] = endpoints_.emplace(std::make_pair(path, method), std::move(handler));
  // Registering the same method and path twice throws instead of silently replacing the first
  // handler.
  if (!inserted) throw std::logic_error("endpoint registered twice: " + method + " " + path);
}

Router::Match Router::find(const std::string& method, const std::string& path) const {
  Match match;
  // HEAD is answered by the GET endpoint without its body.
  auto it = endpoints_.find({path, method == "HEAD" ? std::string("GET") : method});
  if (it != endpoints_.end()) {
    match.handler = &it->second;
    match.path_known = true;
    return match;
  }
  // The empty string sorts before every method, so lower_bound lands on this path's first entry if
  // there is one. That entry decides between 405 and 404.
  auto first = endpoints_.lower_bound({path, std::string()});
  match.path_known = first != endpoints_.end() && first->first.first == path;
  return match;
}

}  // namespace talvane::api
