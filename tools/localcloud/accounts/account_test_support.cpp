/*
 * Helpers that build HttpCall values and read HttpReply values, and a gtest fixture that owns an
 * AccountService driven by clock_. Tests move time through clock_ and reach the service through
 * call, with_token, sign_in and confirmed_session, which attach the anon key and, where asked, a
 * bearer token the way the clients do.
 */
#include "tools/localcloud/accounts/account_test_support.h"

namespace talvane::localcloud::testing {

using nlohmann::json;

HttpCall make_call(const std::string& method, const std::string& path, const std::string& body,
                   const Headers& headers, const Query& query) {
  HttpCall call;
  call.method = method;
  call.path = path;
  call.body = body;
  // Headers and query pairs are copied in order into the call's maps, so a repeated name keeps its
  // last value.
  for (const auto& [name, value] : headers) call.headers[name] = value;
  for (const auto& [name, value] : query) call.query[name] = value;
  return call;
}

json body_of(const HttpReply& reply) {
  // An empty body gives JSON null; text that fails to parse gives a discarded value instead of
  // throwing, so a test can check is_discarded().
  return reply.body.empty() ? json() : json::parse(reply.body, nullptr, false);
}

std::string header_of(const HttpReply& reply, const std::string& name) {
  // Names are compared exactly, case included; the first match wins and a missing header gives an
  // empty string.
  for (const auto& [key, value] : reply.headers)
    if (key == name) return value;
  return {};
}

AccountTest::AccountTest() : AccountTest(std::string()) {}

AccountTest::AccountTest(const std::string& state_dir)
    : service_(std::make_unique<AccountService>(state_dir, test_options(), clock_)) {}

AccountOptions AccountTest::test_options() const {
  AccountOptions options;
  options.fast_password_hashing = true;
  return options;
}

HttpReply AccountTest::call(const std::string& method, const std::string& path, const json& body,
                            Headers headers, const Query& query) {
  // The apikey is appended after the test's own headers, so with make_call's last-wins copy it
  // replaces any apikey a test passed.
  headers.emplace_back("apikey", service_->options().anon_key);
  return service_->handle(
      make_call(method, path, body.is_null() ? std::string() : body.dump(), headers, query));
}

HttpReply AccountTest::with_token(const std::string& method, const std::string& path,
                                  const std::string& token, const json& body, Headers headers,
                                  const Query& query) {
  headers.emplace_back("Authorization", "Bearer " + token);
  return call(method, path, body, std::move(headers), query);
}

json AccountTest::sign_in(const std::string& email, const std::string& password) {
  auto reply = call("POST", "/auth/v1/token", {{"email", email}, {"password", password}}, {},
                    {{"grant_type", "password"}});
  // EXPECT_EQ does not stop the test, so a failed sign-in still returns the parsed error body.
  EXPECT_EQ(reply.status, 200) << reply.body;
  return body_of(reply);
}

json AccountTest::confirmed_session(const std::string& email, const std::string& password) {
  auto created = service_->create_user(email, password, true);
  EXPECT_TRUE(created.ok());
  return sign_in(email, password);
}

}  // namespace talvane::localcloud::testing
