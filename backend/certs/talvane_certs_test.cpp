#include "backend/certs/talvane_certs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace talvane::certs {
namespace {

// The build ships a bundle beside this test program, as it does beside talvane-api.
TEST(TalvaneCerts, PointsTlsAtTheShippedBundleWithoutOverridingTheEnvironment) {
  ASSERT_TRUE(std::filesystem::is_regular_file(shipped_ca_bundle_path()));

  unsetenv("SSL_CERT_FILE");
  unsetenv("CURL_CA_BUNDLE");
  auto bundle = configure_ssl_certificates();
  ASSERT_TRUE(bundle);
  EXPECT_EQ(*bundle, shipped_ca_bundle_path());
  EXPECT_EQ(std::string(getenv("SSL_CERT_FILE")), bundle->string());
  EXPECT_EQ(std::string(getenv("CURL_CA_BUNDLE")), bundle->string());

  setenv("SSL_CERT_FILE", "/somewhere/else.pem", 1);
  unsetenv("CURL_CA_BUNDLE");
  configure_ssl_certificates();
  EXPECT_STREQ(getenv("SSL_CERT_FILE"), "/somewhere/else.pem");
  EXPECT_EQ(std::string(getenv("CURL_CA_BUNDLE")), bundle->string());

  // The context loads the shipped bundle (a broken one would throw here).
  EXPECT_NO_THROW(default_ssl_context());
  unsetenv("SSL_CERT_FILE");
  unsetenv("CURL_CA_BUNDLE");
}

}  // namespace
}  // namespace talvane::certs
