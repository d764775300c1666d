#pragma once
// The real talvane-api pointed at a talvane-localcloud child for every outside service, with
// helpers that sign a user in and give them a personal voice the way the interface would.

#include <nlohmann/json.hpp>

#include "tests/api/api_fixture.h"
#include "tests/support/localcloud_process.h"

namespace talvane::testing {

class SessionApiTest : public ApiServiceTest {
 protected:
  SessionApiTest() : cloud_(TALVANE_LOCALCLOUD_BIN) {
    cloud_.control("POST", "/accounts/options", {{"fast_password_hashing", true}});
    auto options = cloud_.control("GET", "/accounts/options");
    anon_key_ = options["anon_key"];
    service_key_ = options["service_role_key"];
  }

  std::map<std::string, std::string> cloud_env() const { return cloud_.api_env(); }

  // A confirmed user signed in with a password: the access token and the user id.
  std::pair<std::string, std::string> sign_in(const std::string& email) {
    const std::string password = "correct-horse-9";
    auto id = cloud_.create_user(email, password);
    httplib::Client client("127.0.0.1", cloud_.port());
    auto result = client.Post(
        "/supabase/auth/v1/token?grant_type=password", httplib::Headers{{"apikey", anon_key_}},
        nlohmann::json{{"email", email}, {"password", password}}.dump(), "application/json");
    EXPECT_TRUE(result && result->status == 200) << (result ? result->body : "no answer");
    if (!result) return {};
    return {nlohmann::json::parse(result->body)["access_token"], id};
  }

  // Creates the user's personal voice at the hosted service, as the interface's upload does; its
  // id (empty, and the test failed, when the upload is refused).
  std::string create_voice(const std::string& token) {
    httplib::Client client("127.0.0.1", cloud_.port());
    httplib::MultipartFormDataItems items = {
        {"audio", std::string(4000, '\x01'), "sample.wav", "audio/wav"}};
    auto result = client.Post("/hosted/api/custom-voice",
                              httplib::Headers{{"Authorization", "Bearer " + token}}, items);
    EXPECT_TRUE(result && result->status == 200) << (result ? result->body : "no answer");
    if (!result || result->status != 200) return {};
    return nlohmann::json::parse(result->body).value("voiceId", "");
  }

  httplib::Headers bearer(const std::string& token) const {
    return token.empty() ? httplib::Headers{}
                         : httplib::Headers{{"Authorization", "Bearer " + token}};
  }
  // A request to the service; the answer's status and JSON body (status 0 without an answer).
  std::pair<int, nlohmann::json> call(const std::string& method, const std::string& path,
                                      const std::string& token = "") {
    auto result = method == "POST" ? client_->Post(path, bearer(token), "", "application/json")
                                   : client_->Get(path, bearer(token));
    if (!result) return {0, nullptr};
    return {result->status, nlohmann::json::parse(result->body)};
  }

  LocalCloudProcess cloud_;
  std::string anon_key_;
  std::string service_key_;
};

}  // namespace talvane::testing
