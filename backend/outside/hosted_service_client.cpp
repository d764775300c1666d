/*
 * Sends hosted-service requests with the user's bearer token through a pooled HTTP client and
 * returns the raw response without interpreting it. Every call, including post_live_credentials,
 * goes through send, which turns a HostedCall into one HTTP request.
 */
#include "backend/outside/hosted_service_client.h"

namespace talvane::outside {

// Trailing slashes are stripped from base_url_, so joining it with a path that starts with "/"
// never yields "//".
HostedServiceClient::HostedServiceClient(std::string base_url,
                                         std::shared_ptr<net::ConnectionPool> pool)
    : base_url_(std::move(base_url)), http_(net::HttpClientOptions{std::move(pool), {}}) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

Result<net::HttpResponse> HostedServiceClient::post_live_credentials(
    const std::string& token) const {
  HostedCall call;
  call.path = kLiveCredentialsPath;
  call.timeout = kLiveCredentialsTimeout;
  // Neither json_body nor form parts are set, so the POST carries no body.
  return send(call, token);
}

Result<net::HttpResponse> HostedServiceClient::send(const HostedCall& call,
                                                    const std::string& token) const {
  net::HttpRequest request;
  request.method = call.post ? net::Method::kPost : net::Method::kGet;
  request.url = base_url_ + call.path;
  request.timeout = call.timeout;
  request.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
  // A JSON body takes precedence: form_fields and files are then ignored.
  if (call.json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    // Compact output. With error_handler_t::replace, invalid UTF-8 in strings is replaced instead
    // of making dump throw.
    request.body = call.json_body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else if (!call.form_fields.empty() || !call.files.empty()) {
    // Fields are added before files.
    for (const auto& [name, value] : call.form_fields) {
      request.parts.push_back(net::MultipartPart::field(name, value));
    }
    for (const auto& file : call.files) request.parts.push_back(file);
  }
  return http_.send(request);
}

}  // namespace talvane::outside
