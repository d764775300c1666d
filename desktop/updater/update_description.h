#pragma once
// What the hosted update endpoint answers: the newer version, its notes and date, and the
// package's address and signature, either at the top level or per "{target}-{arch}" under
// "platforms".

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace talvane::desktop {

struct UpdateDescription {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
  nlohmann::json raw;
};

// The endpoint with its three placeholders filled in.
std::string update_endpoint(std::string endpoint_template, const std::string& target,
                            const std::string& arch, const std::string& current_version);

// Without "version", "url" or "signature" for this target the update is refused.
Result<UpdateDescription> parse_update_description(const std::string& body,
                                                   const std::string& target,
                                                   const std::string& arch);

}  // namespace talvane::desktop
