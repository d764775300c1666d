#pragma once
// Shared fixture for the account and hosted service tests: an in-memory account service on a
// fake clock and helpers that make calls the way the real clients do.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "tools/localcloud/accounts/account_service.h"

namespace talvane::localcloud::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Query = std::vector<std::pair<std::string, std::string>>;

HttpCall make_call(const std::string& method, const std::string& path, const std::string& body = "",
                   const Headers& headers = {}, const Query& query = {});
nlohmann::json body_of(const HttpReply& reply);
std::string header_of(const HttpReply& reply, const std::string& name);

class AccountTest : public ::testing::Test {
 protected:
  AccountTest();
  explicit AccountTest(const std::string& state_dir);

  AccountOptions test_options() const;
  // A call with the project's anon key, as supabase-js makes it.
  HttpReply call(const std::string& method, const std::string& path,
                 const nlohmann::json& body = nullptr, Headers headers = {},
                 const Query& query = {});
  HttpReply with_token(const std::string& method, const std::string& path, const std::string& token,
                       const nlohmann::json& body = nullptr, Headers headers = {},
                       const Query& query = {});
  nlohmann::json sign_in(const std::string& email, const std::string& password);
  // A confirmed user, signed in: its session object.
  nlohmann::json confirmed_session(const std::string& email,
                                   const std::string& password = "correct horse");

  FakeClock clock_;
  std::unique_ptr<AccountService> service_;
};

}  // namespace talvane::localcloud::testing
