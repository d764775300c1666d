#pragma once
// Answers in the auth API's format, shared by its user and admin calls.

#include <nlohmann/json.hpp>

#include <string>

#include "tools/localcloud/http/http_types.h"

namespace talvane::localcloud {

// A JSON answer carrying the API version header the auth API sends.
HttpReply auth_json(int status, const nlohmann::json& body);

// Error replies in the auth API's format; the newer {"code", "message"} shape when the caller
// asked for API version 2024-01-01 or later.
HttpReply auth_error(const HttpCall& call, int status, const std::string& error_code,
                     const std::string& message);

}  // namespace talvane::localcloud
