#include "tests/support/localcloud_process.h"

#include <httplib.h>

#include <sstream>
#include <stdexcept>

namespace talvane::testing {

LocalCloudProcess::LocalCloudProcess(const std::filesystem::path& program,
                                     const std::vector<std::string>& extra_args) {
  ProcessOptions options;
  options.program = program;
  options.working_dir = state_.path();
  options.args = {"--port", "0", "--state", (state_.path() / "state").string()};
  options.args.insert(options.args.end(), extra_args.begin(), extra_args.end());
  process_ = std::make_unique<ServiceProcess>(options);
  // Empty when the output closes or the wait ends before the ready line appears.
  if (!process_->wait_for_line("LOCALCLOUD ready")) {
    throw std::runtime_error("talvane-localcloud did not start");
  }
  for (const auto& line : process_->lines()) {
    std::istringstream words(line);
    std::string tag, service, url;
    // Only three-word lines tagged LOCALCLOUD give a URL; the two-word ready line is skipped.
    if (words >> tag >> service >> url && tag == "LOCALCLOUD") urls_[service] = url;
  }
  auto control = url("control");
  auto colon = control.rfind(':');
  port_ = std::stoi(control.substr(colon + 1));
}

std::string LocalCloudProcess::url(const std::string& service) const {
  auto it = urls_.find(service);
  if (it == urls_.end()) throw std::runtime_error("talvane-localcloud has no " + service);
  return it->second;
}

nlohmann::json LocalCloudProcess::control(const std::string& method, const std::string& path,
                                          const nlohmann::json& body) const {
  httplib::Client client("127.0.0.1", port_);
  // Ten seconds without an answer counts as a transport failure.
  client.set_read_timeout(10);
  httplib::Request request;
  request.method = method;
  request.path = "/control" + path;
  if (!body.is_null()) {
    request.body = body.dump();
    request.set_header("Content-Type", "application/json");
  }
  auto result = client.send(request);
  if (!result) throw std::runtime_error("control " + path + " failed");
  if (result->status >= 400) {
    throw std::runtime_error("control " + path + " answered " + std::to_string(result->status) +
                             ": " + result->body);
  }
  if (result->body.empty()) return nullptr;
  // Unlike control in the other helper, a body that is not JSON throws here.
  return nlohmann::json::parse(result->body);
}

std::string LocalCloudProcess::create_user(const std::string& email,
                                           const std::string& password) const {
  // Reading "id" as a std::string throws when the answer has no string id.
  return control("POST", "/accounts/users",
                 {{"email", email}, {"password", password}, {"confirmed", true}})["id"];
}

std::map<std::string, std::string> LocalCloudProcess::api_env() const {
  // The keys come from the running program, so the map always holds the keys of this instance.
  auto options = control("GET", "/accounts/options");
  return {{"SUPABASE_URL", url("supabase")},
          {"SUPABASE_ANON_KEY", options["anon_key"].get<std::string>()},
          {"SUPABASE_SERVICE_ROLE_KEY", options["service_role_key"].get<std::string>()},
          {"HOSTED_API_URL", url("hosted")},
          {"DEEPGRAM_API_URL", url("deepgram")},
          {"OPENAI_BASE_URL", url("openai")},
          {"CARTESIA_API_URL", url("cartesia")},
          {"ELEVENLABS_API_URL", url("elevenlabs")}};
}

nlohmann::json LocalCloudProcess::requests(const std::string& prefix) const {
  // The prefix is put into the query as it stands, without URL encoding.
  return control("GET", "/requests?prefix=" + prefix);
}

}  // namespace talvane::testing
