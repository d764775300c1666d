#pragma once
// Replies every stand-in writes: JSON bodies, errors, empty answers and redirects.

#include <nlohmann/json.hpp>

#include <string>

#include "tools/localcloud/http/http_types.h"

namespace talvane::localcloud {

HttpReply json_reply(const nlohmann::json& body, int status = 200);
// {"error": message} with `status`.
HttpReply json_error(const std::string& message, int status);
HttpReply empty_reply(int status);
HttpReply redirect_reply(int status, const std::string& location);

}  // namespace talvane::localcloud
