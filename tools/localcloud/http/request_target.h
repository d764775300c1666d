#pragma once
// Reading a request target ("/path?a=1&b=two").

#include <map>
#include <string>
#include <string_view>

namespace talvane::localcloud {

struct Target {
  std::string path;
  std::map<std::string, std::string> query;
};

// Splits off the query and decodes it as a form ("+" is a blank, "%xx" a byte); the path is
// kept as sent. A parameter given twice keeps its last value.
Target parse_target(std::string_view target);

}  // namespace talvane::localcloud
