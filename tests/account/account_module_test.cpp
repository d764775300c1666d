// The account backend against the local stand-in of the account service: restoring the saved
// session, the user status, the password change and the account deletion.

#include "backend/account/account_module.h"

#include <fstream>

#include "backend/account/personal_voice.h"

#include "tests/account/account_cloud_fixture.h"

namespace talvane::testing {
namespace {

using nlohmann::json;

// All the modules built here share one session file under the temporary home. A session saved by
// one module can therefore be read by another.
class AccountModuleTest : public AccountCloudTest {
 protected:
  std::filesystem::path session_path() const { return home_.path() / ".talvane_session.json"; }

  // Each call makes a new module with both service keys, the given voice provider settings and the
  // given clock. The clock is held by pointer, so it must outlive the module.
  std::unique_ptr<account::AccountModule> module(const Clock& clock = system_clock(),
                                                 account::VoiceProviderSettings voices = {}) {
    account::AccountModuleOptions options;
    options.service = settings();
    options.voice_providers = std::move(voices);
    options.session_file_path = session_path();
    options.http = http_;
    options.clock = &clock;
    return std::make_unique<account::AccountModule>(std::move(options));
  }
  // Mode 0644 gives a visible starting point, so a rewrite to 0600 by the module can be checked.
  void write_session(const json& content) {
    std::ofstream(session_path()) << content.dump();
    ::chmod(session_path().c_str(), 0644);
  }
  json saved_session() const { return json::parse(read_file(session_path())); }

  // A module whose current user is `email`, restored from a saved session.
  std::unique_ptr<account::AccountModule> signed_in_module(const std::string& email,
                                                           const std::string& password) {
    // The tokens are written before the module is built, so restore_session has to read them back
    // from the file, as it would at start-up.
    auto signed_in = signed_in_user(email, password);
    write_session({{"access_token", signed_in.session.access_token},
                   {"refresh_token", signed_in.session.refresh_token}});
    auto backend = module();
    EXPECT_TRUE(backend->restore_session());
    return backend;
  }
};

// Restoring fails without a file, and also with a file that has no refresh token. In the second
// case the file is deleted as well, and nobody is left signed in.
TEST_F(AccountModuleTest, RestoreWithoutAFileOrARefreshToken) {
  auto backend = module();
  EXPECT_FALSE(backend->restore_session()) << "no file";
  write_session({{"access_token", "a"}});
  EXPECT_FALSE(backend->restore_session());
  EXPECT_FALSE(std::filesystem::exists(session_path()));
  EXPECT_FALSE(backend->is_logged_in());
}

// The user is set first, and the tokens are then signed out at the service. The restore's refusal
// must therefore delete the file and drop both the current user and the session.
TEST_F(AccountModuleTest, RestoreOfARejectedSessionDeletesTheFileAndSignsOut) {
  auto signed_in = signed_in_user("fay@example.com", "correct horse");
  auto backend = module();
  backend->set_current_user(signed_in.user);
  ASSERT_TRUE(client(anon_key_).sign_out(signed_in.session.access_token));
  write_session({{"access_token", signed_in.session.access_token},
                 {"refresh_token", signed_in.session.refresh_token}});
  EXPECT_FALSE(backend->restore_session());
  EXPECT_FALSE(std::filesystem::exists(session_path()));
  EXPECT_FALSE(backend->get_current_user());
  EXPECT_FALSE(backend->current_session());
}

// With the clock 400 days ahead, the restore refreshes the tokens. It then rewrites the file with
// mode 0600 and only the two tokens, dropping the extra note member.
TEST_F(AccountModuleTest, RestoreRewritesTheFilePrivatelyWithTheNewTokens) {
  auto signed_in = signed_in_user("gus@example.com", "correct horse");
  write_session({{"access_token", signed_in.session.access_token},
                 {"refresh_token", signed_in.session.refresh_token},
                 {"note", "other members are ignored"}});
  // Far enough ahead that the access token has expired and the restore refreshes it.
  FakeClock later;
  later.advance(std::chrono::hours(24 * 400));
  auto backend = module(later);
  ASSERT_TRUE(backend->restore_session());
  EXPECT_EQ(mode_of(session_path()), 0600u);
  auto saved = saved_session();
  // A size of 2 means only access_token and refresh_token remain in the file.
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_NE(saved["refresh_token"], signed_in.session.refresh_token);
  EXPECT_EQ(saved["refresh_token"], backend->current_session()->refresh_token);
  EXPECT_EQ(backend->current_user_id(), signed_in.user.id);
  EXPECT_EQ(backend->get_current_user()->email, "gus@example.com");
}

// Setting the current user to the session's own owner keeps the session. Setting a different user
// drops the in-memory session but leaves the saved file on disk.
TEST_F(AccountModuleTest, ARestoredSessionStaysWithItsOwnUser) {
  auto backend = signed_in_module("ole@example.com", "correct horse");
  auto owner = backend->get_current_user();
  backend->set_current_user(owner);
  EXPECT_TRUE(backend->current_session()) << "the same user keeps the session";
  auto other = signed_in_user("pia@example.com", "correct horse");
  backend->set_current_user(other.user);
  EXPECT_FALSE(backend->current_session())
      << "signing another user's account out must not end this session";
  EXPECT_TRUE(std::filesystem::exists(session_path())) << "the saved session stays";
}

// One module reads its status under three service configurations. When the function exists, under
// either argument name or return shape, the status is verified from the record. When it does not
// exist, the status still carries the email, but falls back to the empty voice state and a null
// raw record.
TEST_F(AccountModuleTest, UserStatusFromTheAccountStateRecord) {
  auto backend = signed_in_module("hal@example.com", "correct horse");
  ASSERT_TRUE(backend->update_profile_fields({{"elevenlabs_voice_id", "voice-9"},
                                              {"custom_voice_status", "ready"},
                                              {"custom_voice_enabled", true}}));
  struct Case {
    const char* name;
    json options;
    bool verified;
  };
  const Case cases[] = {
      {"first argument name", {{"rpc_argument_name", "p_user_id"}}, true},
      {"last argument name, one row alone",
       {{"rpc_argument_name", "user_id"}, {"rpc_returns_list", false}},
       true},
      {"no such function", {{"account_state_function", false}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Options are posted before each read and reset to the first configuration at the end of each
    // case. Each case therefore changes only what it names.
    cloud_.control("POST", "/accounts/options", c.options);
    auto status = backend->get_user_status();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["status_verified"], c.verified);
    EXPECT_EQ((*status)["email"], "hal@example.com");
    if (c.verified) {
      EXPECT_EQ((*status)["status_source"], "account_state_for_user");
      EXPECT_EQ((*status)["voice"], "ready");
      EXPECT_EQ((*status)["voice_id"], "voice-9");
      EXPECT_EQ((*status)["custom_voice"]["can_use"], true);
      EXPECT_EQ((*status)["raw"]["user_id"], backend->current_user_id());
    } else {
      EXPECT_EQ((*status)["status_source"], "account_state_for_user_unavailable");
      EXPECT_EQ((*status)["error"], "Account state contract is unavailable");
      EXPECT_EQ((*status)["custom_voice"], account::empty_personal_voice_state());
      EXPECT_EQ((*status)["raw"], nullptr);
    }
    cloud_.control("POST", "/accounts/options",
                   {{"rpc_argument_name", "p_user_id"},
                    {"rpc_returns_list", true},
                    {"account_state_function", true}});
  }
  // With no current user, get_user_status gives no status at all.
  backend->set_current_user(std::nullopt);
  EXPECT_FALSE(backend->get_user_status());
}

// With nobody signed in, ensure_profile gives an empty object, and reads and updates fail. Once
// signed in, a missing row reads back as just the id.
TEST_F(AccountModuleTest, ProfileReadsWithAndWithoutARow) {
  auto backend = module();
  EXPECT_EQ(backend->ensure_profile(), json::object()) << "nobody signed in";
  EXPECT_FALSE(backend->get_profile());
  EXPECT_FALSE(backend->update_profile_fields({{"custom_voice_enabled", true}}));

  backend = signed_in_module("ida@example.com", "correct horse");
  const auto id = *backend->current_user_id();
  EXPECT_EQ(backend->get_profile(), (json{{"id", id}})) << "no row: nothing is inserted";
  // This count fixes the profile traffic so far; an insert for the missing row would raise it.
  EXPECT_EQ(request_count("/supabase/rest/v1/profiles"), 2u);
  ASSERT_TRUE(backend->update_profile_fields({{"custom_voice_status", "processing"}}));
  EXPECT_EQ((*backend->get_profile())["custom_voice_status"], "processing");
}

// change_password first validates both passwords locally, then checks the current one, and only
// then changes it. The saved session and the current user are unchanged after every failure.
TEST_F(AccountModuleTest, PasswordChangeChecksBeforeItChanges) {
  auto backend = signed_in_module("jo@example.com", "correct horse");
  const auto before = saved_session();
  const auto user_before = backend->get_current_user();

  // The request log is cleared so that the count after the short password shows that no call
  // reached the service.
  cloud_.control("DELETE", "/requests");
  // "1234567" has 7 characters, one short of the minimum of 8.
  auto short_one = backend->change_password("1234567", "correct horse");
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), "Password must be at least 8 characters");
  EXPECT_EQ(request_count("/supabase"), 0u) << "refused before any call";
  EXPECT_EQ(backend->change_password("", "x").error(), "New password is required");
  EXPECT_EQ(backend->change_password("long enough", "").error(), "Current password is required");

  auto wrong = backend->change_password("brand new horse", "wrong horse");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Current password is incorrect");
  EXPECT_EQ(saved_session(), before);
  EXPECT_EQ(backend->get_current_user()->id, user_before->id);
  EXPECT_EQ(backend->current_session()->access_token, before["access_token"]);

  // After the change, the saved file still matches its earlier contents, and the module's original
  // access token still works.
  ASSERT_TRUE(backend->change_password("brand new horse", "correct horse"));
  EXPECT_TRUE(client(anon_key_).sign_in_with_password("jo@example.com", "brand new horse"));
  EXPECT_TRUE(client(anon_key_).get_user(before["access_token"]))
      << "the check signs only its own session out";
  EXPECT_EQ(saved_session(), before);

  // Clearing the current user makes the same call fail with "Not logged in".
  backend->set_current_user(std::nullopt);
  EXPECT_EQ(backend->change_password("brand new horse", "x").error(), "Not logged in");
}

// A 500 on the profiles delete goes into the report's errors, carrying its message, and
// deleted_tables stays empty. The auth user is still deleted, the module is signed out and the
// session file removed. A second deletion then fails as not logged in.
TEST_F(AccountModuleTest, DeletionWithAFailingProfileDeleteStillDeletesTheUser) {
  auto backend = signed_in_module("kim@example.com", "correct horse");
  const auto id = *backend->current_user_id();
  cloud_.add_fault({{"prefix", "/supabase/rest/v1/profiles"},
                    {"method", "DELETE"},
                    {"status", 500},
                    {"body", {{"message", "profiles are locked"}}}});
  auto report = backend->delete_account();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["deleted"], true);
  EXPECT_EQ((*report)["user_id"], id);
  EXPECT_EQ((*report)["email"], "kim@example.com");
  EXPECT_EQ((*report)["deleted_tables"], json::array());
  EXPECT_EQ((*report)["auth_user_deleted"], true);
  EXPECT_EQ((*report)["errors"],
            (json::array({{{"table", "profiles"}, {"error", "profiles are locked"}}})));
  EXPECT_TRUE(cloud_.control("GET", "/accounts/users").empty());
  EXPECT_FALSE(backend->is_logged_in());
  EXPECT_FALSE(std::filesystem::exists(session_path()));

  auto again = backend->delete_account();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Not logged in");
}

// With a Cartesia key set, the stored voice id is deleted at Cartesia only. The id "voice/1" must
// arrive percent-encoded as voice%2F1 so the slash stays part of the id, and no ElevenLabs request
// is made.
TEST_F(AccountModuleTest, DeletionRemovesTheVoiceAtCartesia) {
  cloud_.control("POST", "/keys", {{"provider", "cartesia"}, {"key", "cartesia-test-key"}});
  auto signed_in = signed_in_user("lou@example.com", "correct horse");
  write_session({{"access_token", signed_in.session.access_token},
                 {"refresh_token", signed_in.session.refresh_token}});
  account::VoiceProviderSettings voices;
  voices.cartesia_api_key = "cartesia-test-key";
  voices.cartesia_api_url = cloud_.url("cartesia");
  voices.elevenlabs_api_key = "never-used";
  voices.elevenlabs_api_url = cloud_.url("elevenlabs");
  auto backend = module(system_clock(), voices);
  ASSERT_TRUE(backend->restore_session());
  ASSERT_TRUE(backend->update_profile_fields(
      {{"elevenlabs_voice_id", "voice/1"}, {"custom_voice_status", "ready"}}));

  auto report = backend->delete_account();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["custom_voice_deleted"], true);
  EXPECT_EQ((*report)["deleted_tables"], json::array({"profiles"}));
  EXPECT_EQ((*report)["errors"], json::array());
  auto deletes = cloud_.requests("/cartesia/voices/");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0]["method"], "DELETE");
  EXPECT_EQ(deletes[0]["path"], "/cartesia/voices/voice%2F1");
  EXPECT_EQ(deletes[0]["headers"]["cartesia-version"], "2025-04-16");
  EXPECT_EQ(request_count("/elevenlabs"), 0u);
}

// The direct delete below removes "gone" at the start, so any later delete of that id answers 404.
// Each case then counts the calls to each provider, and checks that the profile's voice fields are
// reset whatever happened.
TEST_F(AccountModuleTest, VoiceDeletionClearsTheProfileWhateverTheProvider) {
  cloud_.control("POST", "/keys", {{"provider", "all"}, {"key", "provider-key"}});
  // Cartesia has already forgotten this voice: its delete answers 404.
  net::HttpRequest forget;
  forget.method = net::Method::kDelete;
  forget.url = cloud_.url("cartesia") + "/voices/gone";
  forget.headers = {{"Authorization", "Bearer provider-key"}, {"Cartesia-Version", "2025-04-16"}};
  // The 204 shows that this first delete succeeded.
  ASSERT_EQ(http_->send(forget)->status, 204);

  struct Case {
    const char* name;
    bool cartesia_key;
    bool elevenlabs_key;
    size_t cartesia_calls, elevenlabs_calls;
  };
  // With both keys, only Cartesia is called, even when it answers 404. ElevenLabs is called only
  // when there is no Cartesia key.
  const Case cases[] = {
      {"no provider key: no call", false, false, 0, 0},
      {"unknown at Cartesia (404)", true, true, 1, 0},
      {"ElevenLabs only without a Cartesia key", false, true, 0, 1},
  };
  auto backend = signed_in_module("max@example.com", "correct horse");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.control("DELETE", "/requests");
    account::VoiceProviderSettings voices;
    voices.cartesia_api_url = cloud_.url("cartesia");
    voices.elevenlabs_api_url = cloud_.url("elevenlabs");
    if (c.cartesia_key) voices.cartesia_api_key = "provider-key";
    if (c.elevenlabs_key) voices.elevenlabs_api_key = "provider-key";
    auto with_voices = module(system_clock(), voices);
    // Each case's module takes over the first module's user, so the profile it updates and clears
    // is the same row in every case.
    with_voices->set_current_user(backend->get_current_user());
    ASSERT_TRUE(with_voices->update_profile_fields({{"elevenlabs_voice_id", "gone"},
                                                    {"custom_voice_status", "ready"},
                                                    {"custom_voice_enabled", true},
                                                    {"custom_voice_language", "Spanish"}}));

    ::testing::internal::CaptureStdout();
    const bool cleared = with_voices->delete_custom_voice();
    const auto printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(cleared);
    EXPECT_EQ(printed.find("VOICE"), std::string::npos) << printed;
    auto profile = *with_voices->get_profile();
    EXPECT_EQ(profile["elevenlabs_voice_id"], nullptr);
    EXPECT_EQ(profile["custom_voice_enabled"], false);
    EXPECT_EQ(profile["custom_voice_status"], "none");
    EXPECT_EQ(profile["custom_voice_language"], nullptr);
    EXPECT_EQ(request_count("/cartesia"), c.cartesia_calls);
    EXPECT_EQ(request_count("/elevenlabs"), c.elevenlabs_calls);
  }
}

// A Cartesia key that the service refuses produces a 401 warning on stdout, which names the status
// but not the key. delete_custom_voice still reports success, and the voice id in the profile is
// cleared.
TEST_F(AccountModuleTest, ProviderFailuresAreReportedAndTheProfileIsStillCleared) {
  auto backend = signed_in_module("ned@example.com", "correct horse");
  ASSERT_TRUE(backend->update_profile_fields({{"elevenlabs_voice_id", "v"}}));
  account::VoiceProviderSettings voices;
  voices.cartesia_api_key = "not-accepted";
  voices.cartesia_api_url = cloud_.url("cartesia");
  auto with_voices = module(system_clock(), voices);
  with_voices->set_current_user(backend->get_current_user());

  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(with_voices->delete_custom_voice());
  const auto printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("DELETE CARTESIA VOICE WARN: 401"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("not-accepted"), std::string::npos) << "keys are never printed";
  EXPECT_EQ((*with_voices->get_profile())["elevenlabs_voice_id"], nullptr);
}

}  // namespace
}  // namespace talvane::testing
