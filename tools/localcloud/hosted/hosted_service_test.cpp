/*
 * Drives HostedService through handle() on top of the account test fixture. Each test signs in a
 * confirmed user and calls the hosted routes with that session's bearer token. It then checks both
 * the JSON replies and the records held by the account service and the credential registry. Option
 * changes copy options(), edit the copy and pass it to set_options(). The update tests verify
 * signatures with libsodium alone, apart from the signing code.
 */
#include "tools/localcloud/hosted/hosted_service.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>
#include <utility>
#include <vector>

#include "tools/localcloud/accounts/account_test_support.h"
#include "tools/localcloud/crypto/encoding.h"

namespace talvane::localcloud::testing {
namespace {

using nlohmann::json;

// Shared by the upload builder and the Content-Type header; they must agree or the body cannot be
// split into parts.
const std::string kBoundary = "----hostedBoundary42";

// Builds a two-part body, a language part then a recording part; part_name lets a case send the
// recording under a name the service does not look for.
std::string voice_upload(const std::string& audio, const std::string& part_name = "audio") {
  return "--" + kBoundary +
         "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nSpanish\r\n--" + kBoundary +
         "\r\nContent-Disposition: form-data; name=\"" + part_name +
         "\"; filename=\"sample.wav\"\r\nContent-Type: audio/wav\r\n\r\n" + audio + "\r\n--" +
         kBoundary + "--\r\n";
}

class HostedServiceTest : public AccountTest {
 protected:
  // registry_ is declared before hosted_, so it is constructed first; the service keeps references
  // to it and to the fixture's account service.
  HostedServiceTest() : hosted_(*service_, registry_) {}
  void SetUp() override { session_ = confirmed_session("ana@example.com", "old password"); }

  HttpReply hosted(const std::string& method, const std::string& path, const std::string& body = "",
                   Headers headers = {}) {
    // Every call made through this helper carries the session's token; calls meant to be anonymous
    // go to handle() directly.
    headers.emplace_back("Authorization", "Bearer " + session_["access_token"].get<std::string>());
    return hosted_.handle(make_call(method, path, body, headers));
  }
  HttpReply upload(const std::string& body) {
    return hosted("POST", "/api/custom-voice", body,
                  {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}});
  }
  json account_state() { return service_->account_state(session_["user"]["id"]).value_or(json()); }

  CredentialRegistry registry_;
  HostedService hosted_;
  json session_;
};

TEST_F(HostedServiceTest, LiveCredentialsAreValidUntilTheyExpire) {
  auto reply = hosted("POST", "/api/ai/live-credentials");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto body = body_of(reply);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["expiresIn"], 900);
  const auto& credentials = body["credentials"];
  EXPECT_TRUE(registry_.valid(Provider::OpenAI, credentials["openaiApiKey"]));
  EXPECT_TRUE(registry_.valid(Provider::Deepgram, credentials["deepgramAccessToken"]));
  EXPECT_TRUE(registry_.valid(Provider::Cartesia, credentials["cartesiaApiKey"]));
  // A credential is bound to its provider: the first key is not valid as another provider's.
  EXPECT_FALSE(registry_.valid(Provider::Cartesia, credentials["openaiApiKey"]));

  auto options = hosted_.options();
  // A zero lifetime makes newly issued credentials expire at once, so the registry rejects them
  // immediately.
  options.credential_lifetime = std::chrono::seconds(0);
  hosted_.set_options(options);
  auto expired = body_of(hosted("POST", "/api/ai/live-credentials"));
  EXPECT_FALSE(registry_.valid(Provider::OpenAI, expired["credentials"]["openaiApiKey"]));

  auto anonymous = hosted_.handle(make_call("POST", "/api/ai/live-credentials"));
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(body_of(anonymous), json({{"ok", false}, {"error", "Sign in to start translation"}}));
  // Signing out through the auth route leaves the same token useless for the hosted API.
  ASSERT_EQ(with_token("POST", "/auth/v1/logout", session_["access_token"]).status, 204);
  auto signed_out = hosted("POST", "/api/ai/live-credentials");
  EXPECT_EQ(signed_out.status, 401);
}

// The transcription credential is an access token, as the real service's is; the other settings
// let a test hand out a key of the other kind under the same name, or none at all.
TEST_F(HostedServiceTest, TranscriptionCredentialIsOfTheConfiguredKind) {
  // Each setting paired with the kind the registry should report; nullopt means the member must be
  // absent.
  const std::vector<std::pair<std::string, std::optional<CredentialKind>>> cases = {
      {"access_token", CredentialKind::AccessToken},
      {"api_key", CredentialKind::ApiKey},
      {"none", std::nullopt}};
  for (const auto& [setting, kind] : cases) {
    auto options = hosted_.options();
    options.deepgram_credential = setting;
    hosted_.set_options(options);
    auto credentials = body_of(hosted("POST", "/api/ai/live-credentials"))["credentials"];
    EXPECT_TRUE(credentials.contains("openaiApiKey")) << setting;
    if (!kind) {
      EXPECT_FALSE(credentials.contains("deepgramAccessToken")) << setting;
      continue;
    }
    // value() with a default keeps the lookup from throwing if the member were missing.
    EXPECT_EQ(registry_.kind_of(Provider::Deepgram, credentials.value("deepgramAccessToken", "")),
              kind)
        << setting;
  }
}

TEST_F(HostedServiceTest, PersonalVoiceIsCreatedSwitchedAndDeleted) {
  // The length is passed explicitly so the embedded zero bytes stay in the string and the upload
  // is checked byte for byte.
  const std::string audio("RIFF\0\0WAVEdata\r\n\xff", 17);
  auto created = upload(voice_upload(audio));
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string voice_id = body_of(created)["voiceId"];
  auto state = account_state();
  EXPECT_EQ(state["voice_id"], voice_id);
  EXPECT_EQ(state["voice"], "ready");
  EXPECT_EQ(state["custom_voice_enabled"], true);
  EXPECT_EQ(state["custom_voice_language"], "Spanish");
  EXPECT_EQ(state["email"], "ana@example.com");
  auto sample = hosted_.voice_sample(voice_id);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->bytes, audio);
  EXPECT_EQ(sample->content_type, "audio/wav");

  // Status changes are found by voice id; an id no profile holds returns false.
  EXPECT_TRUE(hosted_.set_voice_status(voice_id, "processing"));
  EXPECT_EQ(account_state()["voice"], "processing");
  EXPECT_FALSE(hosted_.set_voice_status("no-such-voice", "ready"));
  EXPECT_TRUE(hosted_.forget_voice(voice_id));
  EXPECT_FALSE(hosted_.voice_sample(voice_id));
  // forget_voice drops only the recording; the account state still points at the voice.
  EXPECT_EQ(account_state()["voice_id"], voice_id);

  auto off = hosted("POST", "/api/custom-voice/enable", R"({"enabled": false})");
  ASSERT_EQ(off.status, 200);
  EXPECT_EQ(account_state()["custom_voice_enabled"], false);
  EXPECT_EQ(hosted("POST", "/api/custom-voice/enable", R"({"enabled": "no"})").status, 400);

  auto deleted = hosted("POST", "/api/custom-voice/delete");
  ASSERT_EQ(deleted.status, 200);
  EXPECT_EQ(account_state()["voice"], "none");
  EXPECT_TRUE(account_state()["voice_id"].is_null());
  // Once deleted, the voice id is null, so switching back on is refused.
  auto enable = hosted("POST", "/api/custom-voice/enable", R"({"enabled": true})");
  EXPECT_EQ(enable.status, 400);
  EXPECT_EQ(body_of(enable)["error"], "No personal voice to enable");
}

TEST_F(HostedServiceTest, BadUploadsAreRefusedWithAClearError) {
  struct Case {
    const char* label;
    std::string content_type;
    std::string body;
    int status;
    const char* error;
  };
  auto options = hosted_.options();
  // An 8-byte limit lets the "too large" case use a 9-byte recording.
  options.max_sample_bytes = 8;
  hosted_.set_options(options);
  const std::string multipart = "multipart/form-data; boundary=" + kBoundary;
  // The truncated body keeps only the first 60 characters, so its parts never close; its error
  // text comes from the parser and is left unchecked (nullptr).
  const std::vector<Case> cases = {
      {"not multipart", "application/json", "{}", 400, "Expected a multipart/form-data upload"},
      {"truncated", multipart, voice_upload("abc").substr(0, 60), 400, nullptr},
      {"no recording", multipart, voice_upload("abc", "other"), 400, "Audio file is required"},
      {"empty recording", multipart, voice_upload(""), 400, "Audio file is empty"},
      {"too large", multipart, voice_upload("123456789"), 413, "Audio file is too large"},
  };
  for (const auto& c : cases) {
    auto reply = hosted("POST", "/api/custom-voice", c.body, {{"Content-Type", c.content_type}});
    EXPECT_EQ(reply.status, c.status) << c.label;
    auto body = body_of(reply);
    EXPECT_EQ(body["ok"], false) << c.label;
    if (c.error) {
      EXPECT_EQ(body["error"], c.error) << c.label;
    }
  }
  // None of the refused uploads may have left a voice behind.
  EXPECT_TRUE(account_state()["voice_id"].is_null());
  EXPECT_EQ(hosted("POST", "/api/custom-voice/enable", "{oops").status, 400);
}

TEST_F(HostedServiceTest, PasswordChangeChecksTheCurrentPassword) {
  struct Case {
    json body;
    const char* error;
  };
  // Each case leaves out or spoils one thing, in the order the service checks them, so each
  // expects exactly one message.
  const std::vector<Case> cases = {
      {{{"newPassword", "long enough"}}, "Current password is required"},
      {{{"currentPassword", "old password"}}, "New password is required"},
      {{{"currentPassword", "old password"}, {"newPassword", "short"}},
       "Password must be at least 8 characters"},
      {{{"currentPassword", "wrong password"}, {"newPassword", "long enough"}},
       "Current password is incorrect"},
  };
  for (const auto& c : cases) {
    auto reply = hosted("POST", "/api/account/change-password", c.body.dump());
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(body_of(reply)["error"], c.error);
  }
  auto changed =
      hosted("POST", "/api/account/change-password",
             json({{"currentPassword", "old password"}, {"newPassword", "long enough"}}).dump());
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(body_of(changed)["ok"], true);
  sign_in("ana@example.com", "long enough");
}

TEST_F(HostedServiceTest, AccountDeletionRemovesUserProfileAndVoice) {
  auto created = upload(voice_upload("voice"));
  const std::string voice_id = body_of(created)["voiceId"];
  auto deleted = hosted("POST", "/api/account/delete");
  ASSERT_EQ(deleted.status, 200);
  EXPECT_EQ(body_of(deleted)["message"], "Your account was deleted.");
  // The user, their recording and their session all go: the token gets 401 and a password grant
  // with the old credentials is refused.
  EXPECT_TRUE(service_->list_users().empty());
  EXPECT_FALSE(hosted_.voice_sample(voice_id));
  EXPECT_EQ(hosted("POST", "/api/ai/live-credentials").status, 401);
  auto again =
      call("POST", "/auth/v1/token", {{"email", "ana@example.com"}, {"password", "old password"}},
           {}, {{"grant_type", "password"}});
  EXPECT_EQ(again.status, 400);
}

TEST_F(HostedServiceTest, UpdatePolicyIsServedForOlderVersions) {
  const std::string path = "/api/desktop/update-policy/darwin/aarch64/0.2.8";
  // No policy is configured yet, so every version gets 204.
  EXPECT_EQ(hosted_.handle(make_call("GET", path)).status, 204);
  auto options = hosted_.options();
  // The fields are positional in UpdatePolicy's member order: version, notes, date, severity,
  // required, title, message, minimum version.
  options.update_policy = UpdatePolicy{"0.3.0", "Fixes",         "2026-12-01T00:00:00Z", "required",
                                       false,   "Update needed", "Please update",        "0.2.0"};
  hosted_.set_options(options);
  auto reply = hosted_.handle(make_call("GET", path));
  ASSERT_EQ(reply.status, 200);
  auto body = body_of(reply);
  EXPECT_EQ(body["version"], "0.3.0");
  EXPECT_EQ(body["policy"]["severity"], "required");
  EXPECT_EQ(body["policy"]["min_supported_version"], "0.2.0");
  EXPECT_EQ(body["pub_date"], "2026-12-01T00:00:00Z");
  // "%2E" decodes to a dot, so this client is on the policy's own version and gets 204.
  EXPECT_EQ(
      hosted_.handle(make_call("GET", "/api/desktop/update-policy/darwin/aarch64/0.3%2E0")).status,
      204);
}

// Checks a minisign signature file with libsodium alone, as the desktop updater does.
bool sodium_verifies(const std::string& public_key_b64_file, const std::string& data,
                     const std::string& signature_file) {
  // Splits on newlines; a trailing newline adds no empty last line, and a last line without one is
  // still kept.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      out.push_back(text.substr(pos, end - pos));
      pos = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  };
  // The public key is Base64 of a whole minisign key file, whose second line holds the Base64 key
  // bytes.
  auto key_file = base64_decode(public_key_b64_file);
  if (!key_file) return false;
  auto key = base64_decode(lines(*key_file).at(1));
  // Signature file lines: an untrusted comment, the signature, the trusted comment line, then the
  // global signature.
  auto sig_lines = lines(signature_file);
  auto sig = base64_decode(sig_lines.at(1));
  auto global = base64_decode(sig_lines.at(3));
  // "ED" marks a signature over a BLAKE2b hash of the data rather than the data itself, and bytes
  // 2 to 9 are the key id, which must match the key's.
  if (!key || !sig || !global || sig->substr(0, 2) != "ED" ||
      key->substr(2, 8) != sig->substr(2, 8))
    return false;
  // Skips the 2-byte algorithm and the 8-byte key id to reach the 32-byte Ed25519 public key.
  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
  // crypto_generichash is BLAKE2b; its 64-byte maximum output is the hash minisign signs.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), nullptr, 0);
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  // Only the text after the "trusted comment: " prefix is signed.
  const std::string trusted = sig_lines.at(2).substr(std::string("trusted comment: ").size());
  // The global signature covers the 64 signature bytes followed by the trusted comment, which ties
  // the comment to this signature.
  std::string signed_comment = sig->substr(10) + trusted;
  // Both must hold: the signature over the data and the global one over the trusted comment.
  return crypto_sign_verify_detached(signature, digest, sizeof digest, pk) == 0 &&
         crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                     reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                     signed_comment.size(), pk) == 0;
}

TEST_F(HostedServiceTest, UpdateDescriptionCarriesAVerifiableSignature) {
  const std::string path = "/api/desktop/update/darwin/aarch64/0.2.8";
  // No package is configured yet, so any client version gets 204.
  EXPECT_EQ(hosted_.handle(make_call("GET", path)).status, 204);
  auto options = hosted_.options();
  options.public_base_url = "http://127.0.0.1:9999/hosted";
  UpdatePackage package;
  package.version = "0.3.0";
  package.notes = "Fixes";
  package.pub_date = "2026-12-01T00:00:00Z";
  package.bytes = std::string("pkg\0bytes", 9);
  options.update_package = package;
  hosted_.set_options(options);

  auto reply = hosted_.handle(make_call("GET", path));
  ASSERT_EQ(reply.status, 200);
  auto body = body_of(reply);
  EXPECT_EQ(body["version"], "0.3.0");
  // The address is built from public_base_url because package.url is left empty, and it uses the
  // default file name.
  EXPECT_EQ(body["url"], "http://127.0.0.1:9999/hosted/api/desktop/package/Talvane.app.tar.gz");
  auto signature = base64_decode(body["signature"].get<std::string>());
  ASSERT_TRUE(signature);
  const std::string pubkey = hosted_.updater_public_key();
  EXPECT_TRUE(sodium_verifies(pubkey, options.update_package->bytes, *signature));
  // Different bytes fail, so the signature is over the package content.
  EXPECT_FALSE(sodium_verifies(pubkey, "other bytes", *signature));

  auto download = hosted_.handle(make_call("GET", "/api/desktop/package/Talvane.app.tar.gz"));
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(download.body, package.bytes);
  EXPECT_EQ(hosted_.handle(make_call("GET", "/api/desktop/update/darwin/aarch64/0.3.0")).status,
            204);

  // per_platform moves url and signature under the "darwin-aarch64" key taken from the request
  // path.
  options.update_package->per_platform = true;
  hosted_.set_options(options);
  auto per_platform = body_of(hosted_.handle(make_call("GET", path)));
  EXPECT_TRUE(per_platform["platforms"]["darwin-aarch64"]["signature"].is_string());
  EXPECT_FALSE(per_platform.contains("url"));
}

}  // namespace
}  // namespace talvane::localcloud::testing
