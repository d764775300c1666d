/*
 * Builds JSON replies for the auth API: auth_json adds the API version header to each reply, and
 * auth_error picks the error body's shape from the version header the call sent.
 */
#include "tools/localcloud/accounts/auth_errors.h"

#include "tools/localcloud/http/replies.h"

namespace talvane::localcloud {

HttpReply auth_json(int status, const nlohmann::json& body) {
  HttpReply reply = json_reply(body, status);
  reply.headers.emplace_back("X-Supabase-Api-Version", "2024-01-01");
  return reply;
}

HttpReply auth_error(const HttpCall& call, int status, const std::string& error_code,
                     const std::string& message) {
  const std::string version = call.header("X-Supabase-Api-Version");
  // This is a plain text comparison against the version literal; with an absent header the older
  // shape is used, which has a numeric code plus error_code and msg fields.
  if (!version.empty() && version >= "2024-01-01")
    return auth_json(status, {{"code", error_code}, {"message", message}});
  return auth_json(status, {{"code", status}, {"error_code", error_code}, {"msg", message}});
}

}  // namespace talvane::localcloud
