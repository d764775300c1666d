#pragma once
// The endpoint table. Each module registers its own endpoints; paths are exact.

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "backend/api_server/http/api_types.h"

namespace talvane::api {

using Handler = std::function<ApiResponse(ApiRequest&)>;

class Router {
 public:
  void add(const std::string& method, const std::string& path, Handler handler);

  struct Match {
    const Handler* handler = nullptr;  // the endpoint, when method and path match
    bool path_known = false;           // the path has an endpoint under another method
  };
  Match find(const std::string& method, const std::string& path) const;

 private:
  std::map<std::pair<std::string, std::string>, Handler> endpoints_;  // (path, method)
};

}  // namespace talvane::api
