/*
 * Request accessors that read through the raw HTTP request, plus the builders for JSON responses.
 * Each accessor copes with a null raw pointer: an empty header and no query values.
 */
#include "backend/api_server/http/api_types.h"

#include "backend/api_server/http/http_request.h"
#include "common/text.h"

namespace talvane::api {

std::string ApiRequest::header(const std::string& name) const {
  return raw ? raw->header(name) : std::string();
}

std::optional<std::string> ApiRequest::query(const std::string& name) const {
  if (!raw) return std::nullopt;
  return raw->param(name);
}

// An absent value is false. "TRUE" and "Yes" count as true, while "on" does not.
bool ApiRequest::query_flag(const std::string& name) const {
  auto value = query(name);
  if (!value) return false;
  auto word = ascii_lower(*value);
  return word == "1" || word == "true" || word == "yes";
}

std::string json_wire_bytes(const nlohmann::json& data) {
  // nlohmann::json keeps object members in a std::map, so keys come out sorted.
  std::string bytes =
      data.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
  bytes += '\n';
  return bytes;
}

ApiResponse json_response(const nlohmann::json& data, int status) {
  ApiResponse response;
  response.status = status;
  response.body = json_wire_bytes(data);
  return response;
}

ApiResponse json_error(const std::string& message, int status) {
  return json_response({{"ok", false}, {"error", message}}, status);
}

}  // namespace talvane::api
