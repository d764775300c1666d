/*
 * Starts the local cloud program as a child on port 0 with its state folder and the accepted
 * provider key, waits for its ready line, and collects each service's base URL from its startup
 * lines. control sends one request through the product's HTTP client to the control service's URL
 * and returns the answer as JSON. The destructor sends SIGTERM and waits up to ten seconds for the
 * child to end.
 */
#include "tests/support/local_cloud_process.h"

#include <signal.h>

#include <sstream>
#include <stdexcept>

#include "backend/net/http_client.h"

namespace talvane::testing {

LocalCloudProcess::LocalCloudProcess(const std::string& key) {
  ProcessOptions options;
  options.program = TALVANE_LOCALCLOUD_BIN;
  process_ = std::make_unique<ServiceProcess>(
      options, std::vector<std::string>{"--port", "0", "--state", state_.path().string(),
                                        "--provider-key", key});
  // Empty when the output closes or the wait ends before the ready line appears.
  if (!process_->wait_for_line("LOCALCLOUD ready")) {
    throw std::runtime_error("talvane-localcloud did not become ready");
  }
  for (const std::string& line : process_->lines()) {
    std::istringstream in(line);
    std::string tag, service, url;
    // Only three-word lines tagged LOCALCLOUD count, so the two-word ready line is skipped; a
    // later line for the same service replaces an earlier one.
    if (in >> tag >> service >> url && tag == "LOCALCLOUD") urls_[service] = url;
  }
}

LocalCloudProcess::~LocalCloudProcess() {
  process_->send_signal(SIGTERM);
  process_->wait_for_exit(std::chrono::seconds(10));
}

std::string LocalCloudProcess::url(const std::string& service) const {
  auto it = urls_.find(service);
  if (it == urls_.end()) throw std::runtime_error("no service " + service);
  return it->second;
}

nlohmann::json LocalCloudProcess::control(const std::string& method, const std::string& path,
                                          const nlohmann::json& body) const {
  net::HttpRequest request;
  // Any method other than POST and DELETE is sent as GET.
  request.method = method == "POST"     ? net::Method::kPost
                   : method == "DELETE" ? net::Method::kDelete
                                        : net::Method::kGet;
  request.url = url("control") + path;
  if (!body.is_null()) {
    request.body = body.dump();
    request.headers.emplace_back("Content-Type", "application/json");
  }
  request.timeout = std::chrono::seconds(10);
  auto response = net::HttpClient().send(request);
  if (!response) throw std::runtime_error("control " + path + ": " + response.error());
  if (response->status >= 400) {
    throw std::runtime_error("control " + path + ": HTTP " + std::to_string(response->status) +
                             " " + response->body);
  }
  if (response->body.empty()) return nullptr;
  // Parsed with exceptions off, so a body that is not JSON comes back as a discarded value instead
  // of throwing.
  return nlohmann::json::parse(response->body, nullptr, false);
}

}  // namespace talvane::testing
