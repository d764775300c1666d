// https against a loopback server with a certificate made for the test: which CA file the client
// trusts, and TLS connections kept in the shared pool.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/net/http_client.h"
#include "backend/net/test_certificate.h"
#include "backend/net/test_server.h"

namespace talvane::net {
namespace {

using testing::TestCertificate;
using testing::TestServer;

// Sets or clears environment variables for one scope and puts the old values back.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // Records the prior value (nullopt if unset) before applying the new one. Setting the same name
  // twice saves both values.
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }
  ~ScopedEnv() {
    // Restores in reverse order, so for a name set twice the oldest saved value is applied last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

 private:
  static void apply(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Names are kept as raw pointers and must outlive the object; the string literals used here do.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ =
        std::filesystem::temp_directory_path() / ("talvane_net_tls_" + std::to_string(getpid()));
    std::filesystem::create_directories(directory_);
    ca_file_ = (directory_ / "ca.pem").string();
    std::ofstream(ca_file_) << certificate_.pem();
    // Replies with the client's source port, which shows whether two requests reused one
    // connection.
    server_.routes().Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    server_.start();
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  HttpRequest get_port() const {
    HttpRequest request;
    request.url = server_.url("/port");
    request.connect_timeout = std::chrono::seconds(5);
    request.timeout = std::chrono::seconds(20);
    return request;
  }

  TestCertificate certificate_;
  // Declared after certificate_, so it is built from an already generated cert and key and
  // destroyed before them.
  TestServer server_{
      std::make_unique<httplib::SSLServer>(certificate_.cert.get(), certificate_.key.get()),
      "https"};
  std::filesystem::path directory_;
  std::string ca_file_;
};

TEST_F(TlsTest, TrustsTheConfiguredBundleThenCurlCaBundleThenSslCertFile) {
  const std::string missing = "/nonexistent/talvane/ca.pem";
  struct Case {
    std::string name;
    std::string option;
    std::optional<std::string> curl_ca_bundle;
    std::optional<std::string> ssl_cert_file;
    bool trusted;
  };
  // Precedence the cases expect: a non-empty option first, then CURL_CA_BUNDLE, then
  // SSL_CERT_FILE. An empty variable counts as unset. A set but missing CURL_CA_BUNDLE still hides
  // SSL_CERT_FILE, so the last case fails.
  const std::vector<Case> cases = {
      {"option", ca_file_, missing, missing, true},
      {"CURL_CA_BUNDLE", "", ca_file_, missing, true},
      {"SSL_CERT_FILE", "", std::nullopt, ca_file_, true},
      {"empty variable skipped", "", "", ca_file_, true},
      {"system store only", "", std::nullopt, std::nullopt, false},
      {"CURL_CA_BUNDLE wins", "", missing, ca_file_, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so each case's environment is restored before the next case runs.
    ScopedEnv env;
    env.set("CURL_CA_BUNDLE", c.curl_ca_bundle);
    env.set("SSL_CERT_FILE", c.ssl_cert_file);
    HttpClientOptions options;
    options.ca_bundle = c.option;
    // Built after the variables are set, so this case's values are in place whenever the client
    // reads them.
    const HttpClient client(options);
    const Result<HttpResponse> response = client.send(get_port());
    if (c.trusted) {
      ASSERT_TRUE(response.ok()) << response.error();
      EXPECT_EQ(response->status, 200);
    } else {
      ASSERT_FALSE(response.ok());
      EXPECT_TRUE(response.error().starts_with("Secure connection to 127.0.0.1 failed: "))
          << response.error();
    }
  }
}

TEST_F(TlsTest, PoolKeepsTheSecureConnection) {
  HttpClientOptions options;
  options.pool = std::make_shared<ConnectionPool>();
  options.ca_bundle = ca_file_;
  const HttpClient client(options);
  const Result<HttpResponse> a = client.send(get_port());
  const Result<HttpResponse> b = client.send(get_port());
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  // Equal bodies mean the same client source port, which holds when the pooled TLS connection is
  // reused rather than reopened.
  EXPECT_EQ(a->body, b->body);
}

}  // namespace
}  // namespace talvane::net
