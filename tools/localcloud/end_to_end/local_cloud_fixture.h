#pragma once
// A LocalCloud on a free loopback port for one test, with a static key for every provider and
// a dummy service registered through the same seam the hosted and account services use.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "tools/localcloud/local_cloud.h"

namespace talvane::localcloud {

inline constexpr const char* kTestKey = "test-key";

class LocalCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalCloudOptions options;
    options.threads = 2;
    options.provider_keys.emplace_back(std::nullopt, kTestKey);
    cloud_ = std::make_unique<LocalCloud>(options);
    cloud_->router().add_service("/dummy", [](const HttpCall& call) {
      HttpReply reply;
      reply.body = nlohmann::json{
          {"method", call.method},
          {"path", call.path},
          {"query", call.query},
          {"body",
           call.body}}.dump();
      return reply;
    });
    auto started = cloud_->start();
    ASSERT_TRUE(started.ok()) << started.error();
  }

  void TearDown() override { cloud_.reset(); }

  // A client with short, bounded timeouts.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", cloud_->port());
    c.set_connection_timeout(std::chrono::seconds(5));
    c.set_read_timeout(std::chrono::seconds(10));
    c.set_write_timeout(std::chrono::seconds(5));
    return c;
  }

  // POSTs JSON to the control API and expects it to be accepted.
  void control(const std::string& path, const nlohmann::json& body) const {
    auto result = client().Post(path.c_str(), body.dump(), "application/json");
    ASSERT_TRUE(result) << path;
    ASSERT_EQ(result->status, 200) << path << ": " << result->body;
  }

  nlohmann::json control_get(const std::string& path) const {
    auto result = client().Get(path.c_str());
    EXPECT_TRUE(result) << path;
    if (!result) return nullptr;
    EXPECT_EQ(result->status, 200) << path;
    return nlohmann::json::parse(result->body, nullptr, false);
  }

  std::unique_ptr<LocalCloud> cloud_;
};

}  // namespace talvane::localcloud
