#pragma once
// The hosted service's calls that the backend makes: live provider credentials and the
// personal-voice operations. Transport only: it sends with the user's token and hands back the
// raw answer; what the answer means is up to the caller.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "backend/net/connection_pool.h"
#include "backend/net/http_client.h"

namespace talvane::outside {

inline constexpr const char* kLiveCredentialsPath = "/api/ai/live-credentials";
inline constexpr std::chrono::seconds kLiveCredentialsTimeout{8};

// One hosted personal-voice request.
struct HostedCall {
  std::string path;  // below the base URL, "/api/custom-voice/enable"
  bool post = true;  // else GET
  std::optional<nlohmann::json> json_body;
  std::vector<std::pair<std::string, std::string>> form_fields;
  std::vector<net::MultipartPart> files;
  std::chrono::milliseconds timeout{60'000};
};

class HostedServiceClient {
 public:
  // `base_url` without a trailing "/"; every call goes through `pool`.
  HostedServiceClient(std::string base_url, std::shared_ptr<net::ConnectionPool> pool);

  const std::string& base_url() const { return base_url_; }

  // POST /api/ai/live-credentials with no body, 8 s.
  Result<net::HttpResponse> post_live_credentials(const std::string& token) const;
  Result<net::HttpResponse> send(const HostedCall& call, const std::string& token) const;

 private:
  std::string base_url_;
  net::HttpClient http_;
};

}  // namespace talvane::outside
