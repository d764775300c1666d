/*
 * Builds `HttpReply` values: JSON bodies that keep the default application/json type, {"error":
 * ...} objects, and bodyless replies with the content type cleared. Redirects are bodyless replies
 * that carry a Location header.
 */
#include "tools/localcloud/http/replies.h"

namespace talvane::localcloud {

HttpReply json_reply(const nlohmann::json& body, int status) {
  HttpReply reply;
  reply.status = status;
  // An indent of -1 gives compact output, and `replace` substitutes invalid UTF-8 in strings
  // rather than throwing from `dump`.
  reply.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return reply;
}

HttpReply json_error(const std::string& message, int status) {
  return json_reply({{"error", message}}, status);
}

HttpReply empty_reply(int status) {
  HttpReply reply;
  reply.status = status;
  // An empty content type marks a reply that has no body type.
  reply.content_type.clear();
  return reply;
}

HttpReply redirect_reply(int status, const std::string& location) {
  HttpReply reply = empty_reply(status);
  reply.headers.emplace_back("Location", location);
  return reply;
}

}  // namespace talvane::localcloud
