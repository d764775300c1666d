// The real talvane-api signed in against talvane-localcloud: sign-in works end to end through the
// before-request hook, and no token or key ever reaches standard output, standard error or the
// performance trace log.

#include <signal.h>

#include "tests/account/account_cloud_fixture.h"
#include "tests/api/api_fixture.h"

namespace talvane::testing {
namespace {

using nlohmann::json;

// Runs the real talvane-api as a child process. Its home, data directory, perf log and ALSA config
// all live under the test's temporary directory, and its environment starts from the cloud's
// api_env().
class ServiceSecretsTest : public AccountCloudTest {
 protected:
  std::filesystem::path perf_log() const { return home_.path() / "perf.log"; }
  std::filesystem::path user_home() const { return home_.path() / "home"; }
  std::filesystem::path data_dir() const { return home_.path() / "data"; }

  void start(const std::map<std::string, std::string>& extra) {
    std::filesystem::create_directories(user_home());
    // Writes an ALSA config whose only device names card 99. ALSA_CONFIG_PATH points the process
    // at it.
    std::ofstream(home_.path() / "alsa.conf") << "pcm.unopenable { type hw card 99 }\n";
    std::map<std::string, std::string> env = cloud_.api_env();
    env["HOME"] = user_home().string();
    env["TALVANE_APP_DATA_DIR"] = data_dir().string();
    // Port 0 lets the process choose its own port, which wait_for_port() then returns.
    env["API_PORT"] = "0";
    env["ALSA_CONFIG_PATH"] = (home_.path() / "alsa.conf").string();
    // Debug output is on and the perf trace goes to perf_log(). These are the outputs scanned for
    // secrets at the end.
    env["TALVANE_DEBUG"] = "1";
    env["TALVANE_PERF_LOG"] = perf_log().string();
    // Extra entries override any of the defaults set above.
    for (const auto& [name, value] : extra) env[name] = value;
    process_ = std::make_unique<ServiceProcess>(ProcessOptions{TALVANE_API_BIN, home_.path(), env});
    auto port = process_->wait_for_port();
    ASSERT_TRUE(port) << "talvane-api did not start";
    client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
    client_->set_read_timeout(10);
  }

  // An empty token sends no Authorization header, which is the case where the API signs in from
  // the saved session.
  httplib::Result patch_settings(const std::string& token, const json& patch) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return client_->Patch("/api/settings", headers, patch.dump(), "application/json");
  }
  // Looks for a settings file whose name starts with ".talvane_language_settings_" and contains
  // the first eight characters of user_id. substr keeps shorter ids whole.
  bool user_settings_file_exists(const std::string& user_id) const {
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
      auto name = entry.path().filename().string();
      if (name.rfind(".talvane_language_settings_", 0) == 0 &&
          name.find(user_id.substr(0, 8)) != std::string::npos)
        return true;
    }
    return false;
  }

  std::unique_ptr<ServiceProcess> process_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ServiceSecretsTest, SignInFlowsLeaveNoSecretInAnyOutput) {
  const std::string cartesia_key = "cartesia-secret-3f9a1c";
  auto saved = signed_in_user("ana@example.com", "correct horse");
  // Two more sessions for the same user: one stays live, and one is signed out below to get a
  // revoked token.
  auto live = client(anon_key_).sign_in_with_password("ana@example.com", "correct horse");
  auto revoked = client(anon_key_).sign_in_with_password("ana@example.com", "correct horse");
  ASSERT_TRUE(live && revoked);
  ASSERT_TRUE(client(anon_key_).sign_out(revoked->session.access_token));
  std::filesystem::create_directories(user_home());
  // The session file in the process's home holds the first session's tokens, for the restore path.
  std::ofstream(user_home() / ".talvane_session.json") << json{
      {"access_token", saved.session.access_token},
      {"refresh_token", saved.session.refresh_token}}.dump();

  // The Cartesia key is passed in only so that it can be looked for in the output afterwards.
  start({{"CARTESIA_API_KEY", cartesia_key}});

  // Without a token the saved session signs the user in and is written back privately.
  auto restored = patch_settings("", {{"toLanguage", "German"}});
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->status, 200);
  EXPECT_TRUE(process_->wait_for_line("✅ Session restored for: ana@example.com"));
  // Only the owner may read or write the rewritten session file.
  EXPECT_EQ(mode_of(user_home() / ".talvane_session.json"), 0600u);
  // Settings for the restored user go to the per-user file.
  EXPECT_TRUE(user_settings_file_exists(saved.user.id));

  // With a token the token decides; a rejected one runs the request signed out.
  std::filesystem::remove_all(data_dir());
  std::filesystem::create_directories(data_dir());
  ASSERT_TRUE(patch_settings(live->session.access_token, {{"toLanguage", "French"}}));
  EXPECT_TRUE(user_settings_file_exists(saved.user.id));
  // The revoked token logs an auth error, and the request then writes the shared settings file,
  // whose name has no user suffix.
  ASSERT_TRUE(patch_settings(revoked->session.access_token, {{"toLanguage", "Italian"}}));
  EXPECT_TRUE(process_->wait_for_line("AUTH JWT ERROR: "));
  EXPECT_TRUE(std::filesystem::exists(data_dir() / ".talvane_language_settings.json"));

  // The browser hand-over passes tokens through without printing them.
  const json handed = {{"access_token", live->session.access_token},
                       {"refresh_token", live->session.refresh_token},
                       {"type", "recovery"}};
  // The callback stores the handed-over tokens, and external-session returns them unchanged.
  ASSERT_TRUE(client_->Post("/api/auth/external-callback", handed.dump(), "application/json"));
  auto taken = client_->Get("/api/auth/external-session");
  ASSERT_TRUE(taken);
  EXPECT_EQ(json::parse(taken->body)["result"], handed);

  // Output and the trace log are read only after a clean exit with status 0.
  process_->send_signal(SIGTERM);
  ASSERT_EQ(process_->wait_for_exit(), 0);
  EXPECT_FALSE(process_->fault()) << *process_->fault();
  std::string output;
  for (const auto& line : process_->lines()) output += line + "\n";
  std::string errors;
  for (const auto& line : process_->error_lines()) errors += line + "\n";
  const std::string trace = read_file(perf_log());

  // The restored tokens are read from the file, because the restore path writes the session back.
  // They are checked alongside the saved ones.
  const json on_disk = json::parse(read_file(user_home() / ".talvane_session.json"));
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"saved access token", saved.session.access_token},
      {"saved refresh token", saved.session.refresh_token},
      {"restored access token", on_disk["access_token"]},
      {"restored refresh token", on_disk["refresh_token"]},
      {"request token", live->session.access_token},
      {"request refresh token", live->session.refresh_token},
      {"rejected token", revoked->session.access_token},
      {"service-role key", service_key_},
      {"anon key", anon_key_},
      {"Cartesia key", cartesia_key}};
  for (const auto& [name, secret] : secrets) {
    // An empty secret would match every text at position 0, so it is stopped here with its name.
    ASSERT_FALSE(secret.empty()) << name;
    EXPECT_EQ(output.find(secret), std::string::npos) << name << " on standard output";
    EXPECT_EQ(errors.find(secret), std::string::npos) << name << " on standard error";
    EXPECT_EQ(trace.find(secret), std::string::npos) << name << " in the trace log";
  }
}

}  // namespace
}  // namespace talvane::testing
