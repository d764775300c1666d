// Feeds arbitrary calls to the account and hosted services. The input's first line is the method
// and path, the second its query ("name=value" pairs joined by '&'), the third an extra header
// ("Name: value"), the rest the body. Every call carries the anon key and, for the hosted
// service, a valid user token, so the fuzzer reaches past the gates.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"
#include "tools/localcloud/accounts/account_service.h"
#include "tools/localcloud/hosted/hosted_service.h"

namespace {

using namespace talvane::localcloud;

struct Services {
  Services() : hosted(accounts, credentials) {
    AccountOptions options = accounts.options();
    options.fast_password_hashing = true;
    options.auto_confirm = true;
    accounts.set_options(options);
    accounts.create_user("fuzz@example.com", "fuzz-password", true);
    HttpCall call;
    call.method = "POST";
    call.path = "/auth/v1/token";
    call.query["grant_type"] = "password";
    call.headers["apikey"] = accounts.options().anon_key;
    call.body = R"({"email":"fuzz@example.com","password":"fuzz-password"})";
    token = nlohmann::json::parse(accounts.handle(call).body).value("access_token", "");
  }
  AccountService accounts;
  CredentialRegistry credentials;
  HostedService hosted;
  std::string token;
};

std::string_view next_line(std::string_view& input) {
  std::size_t newline = input.find('\n');
  std::string_view line = input.substr(0, newline);
  input = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Services services;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view request = next_line(input);
  std::string_view query = next_line(input);
  std::string_view header = next_line(input);

  HttpCall call;
  std::size_t space = request.find(' ');
  call.method = std::string(request.substr(0, space));
  call.path = space == std::string_view::npos ? "/" : std::string(request.substr(space + 1));
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    std::size_t eq = pair.find('=');
    call.query[std::string(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
  }
  if (std::size_t colon = header.find(':'); colon != std::string_view::npos)
    call.headers[std::string(header.substr(0, colon))] = talvane::trim(header.substr(colon + 1));
  call.headers.emplace("apikey", services.accounts.options().anon_key);
  call.headers.emplace("Authorization", "Bearer " + services.token);
  call.body = std::string(input);

  HttpReply reply = call.path.rfind("/api/", 0) == 0 ? services.hosted.handle(call)
                                                     : services.accounts.handle(call);
  if (reply.status >= 500 || reply.status < 200) __builtin_trap();
  return 0;
}
