#pragma once
// A talvane-localcloud child process with its account service ready for tests of the account
// clients: fast password hashing, the project keys at hand, a home folder for the session file.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "backend/net/http_client.h"
#include "backend/outside/account_service_client.h"
#include "tests/support/localcloud_process.h"

namespace talvane::testing {

class AccountCloudTest : public ::testing::Test {
 protected:
  AccountCloudTest() : cloud_(TALVANE_LOCALCLOUD_BIN) {
    cloud_.control("POST", "/accounts/options", {{"fast_password_hashing", true}});
    auto options = cloud_.control("GET", "/accounts/options");
    anon_key_ = options["anon_key"];
    service_key_ = options["service_role_key"];
  }

  // The settings the backend derives with both keys in its environment.
  outside::AccountServiceSettings settings() const {
    return {cloud_.url("supabase"), service_key_, service_key_, anon_key_};
  }
  outside::AccountServiceClient client(const std::string& key,
                                       const Clock& clock = system_clock()) const {
    return outside::AccountServiceClient(cloud_.url("supabase"), key, http_, clock);
  }
  // A confirmed user signed in once: its id and the session's tokens.
  outside::SignedIn signed_in_user(const std::string& email, const std::string& password) {
    cloud_.create_user(email, password);
    auto signed_in = client(anon_key_).sign_in_with_password(email, password);
    EXPECT_TRUE(signed_in) << signed_in.error();
    return *signed_in;
  }
  size_t request_count(const std::string& prefix) const { return cloud_.requests(prefix).size(); }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }

  // A loopback port with nothing listening on it.
  static int closed_port() {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(sock);
    return ntohs(address.sin_port);
  }

  LocalCloudProcess cloud_;
  std::string anon_key_;
  std::string service_key_;
  std::shared_ptr<net::HttpClient> http_ = std::make_shared<net::HttpClient>();
  TempDir home_;
};

}  // namespace talvane::testing
