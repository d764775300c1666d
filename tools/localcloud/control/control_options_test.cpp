/*
 * Tests the control option patches: partial account patches and refusal of bad ones without side
 * effects, setting, replacing and clearing hosted updates from file and Base64 sources, and
 * building signing keys from a seed or key text.
 */
#include "tools/localcloud/control/control_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/localcloud/crypto/encoding.h"

namespace talvane::localcloud {
namespace {

using nlohmann::json;

TEST(ControlOptionsTest, AccountPatchesChangeOnlyWhatTheyNameAndRefuseBadTypes) {
  // Starting from resolved keys gives a real anon key, so the test can show that an unrelated
  // patch keeps it.
  AccountOptions options = resolve_keys({});
  const std::string old_anon = options.anon_key;
  ASSERT_TRUE(apply_account_options(
      options,
      {{"auto_confirm", true}, {"access_token_lifetime", 60}, {"rpc_argument_name", "uid"}}));
  EXPECT_TRUE(options.auto_confirm);
  EXPECT_EQ(options.access_token_lifetime, std::chrono::seconds(60));
  EXPECT_EQ(options.rpc_argument_name, "uid");
  EXPECT_EQ(options.anon_key, old_anon);

  // Each patch must fail, and the JSON forms are compared to prove nothing changed. The fourth
  // patch has a valid auto_confirm before an invalid null site_url, which shows that a partly good
  // patch is discarded whole.
  const std::vector<json> bad = {
      {{"auto_confirm", "yes"}},
      {{"access_token_lifetime", -5}},
      {{"rpc_argument_name", 3}},
      {{"auto_confirm", false}, {"site_url", nullptr}},
      json::array(),
  };
  for (const auto& patch : bad) {
    AccountOptions before = options;
    EXPECT_FALSE(apply_account_options(options, patch)) << patch.dump();
    EXPECT_EQ(account_options_json(options), account_options_json(before)) << patch.dump();
  }

  // Naming jwt_secret clears the stored keys, so resolving again derives an anon key different
  // from the old one.
  ASSERT_TRUE(apply_account_options(options, {{"jwt_secret", "another secret"}}));
  EXPECT_NE(resolve_keys(options).anon_key, old_anon);
}

TEST(ControlOptionsTest, HostedPatchesSetAndClearUpdates) {
  HostedOptions options;
  // A random suffix keeps parallel runs apart. The six-byte content includes a NUL to show the
  // file is read as binary.
  const auto file = std::filesystem::temp_directory_path() / ("pkg-" + random_hex(6));
  std::ofstream(file, std::ios::binary) << std::string("tar\0gz", 6);

  ASSERT_TRUE(apply_hosted_options(
      options, {{"credential_lifetime", 30},
                {"update_policy", {{"version", "0.3.0"}, {"severity", "required"}}},
                {"update_package", {{"version", "0.3.0"}, {"path", file.string()}}}}));
  // Removing the file right after applying still leaves the bytes in place, because the package
  // was read at apply time.
  std::filesystem::remove(file);
  EXPECT_EQ(options.credential_lifetime, std::chrono::seconds(30));
  ASSERT_TRUE(options.update_policy);
  EXPECT_EQ(options.update_policy->severity, "required");
  ASSERT_TRUE(options.update_package);
  EXPECT_EQ(options.update_package->bytes, std::string("tar\0gz", 6));

  ASSERT_TRUE(apply_hosted_options(
      options,
      {{"update_package", {{"version", "0.4.0"}, {"bytes_base64", base64_encode("xy")}}}}));
  EXPECT_EQ(options.update_package->bytes, "xy");

  // Four refused patches: missing version, unknown credential kind, unreadable path and invalid
  // Base64. The final check shows the earlier package survived them all.
  EXPECT_FALSE(apply_hosted_options(options, {{"update_policy", {{"notes", "no version"}}}}));
  EXPECT_FALSE(apply_hosted_options(options, {{"deepgram_credential", "password"}}));
  EXPECT_FALSE(apply_hosted_options(
      options, {{"update_package", {{"version", "1"}, {"path", "/nonexistent/x"}}}}));
  EXPECT_FALSE(apply_hosted_options(
      options, {{"update_package", {{"version", "1"}, {"bytes_base64", "!!"}}}}));
  EXPECT_EQ(options.update_package->version, "0.4.0");

  ASSERT_TRUE(
      apply_hosted_options(options, {{"update_policy", nullptr}, {"update_package", nullptr}}));
  EXPECT_FALSE(options.update_policy);
  EXPECT_FALSE(options.update_package);
}

TEST(ControlOptionsTest, SigningKeysComeFromASeedOrAKeyFile) {
  // Sixty-four 'a' digits decode to 32 bytes of 0xaa, so this pair must match the one made from
  // that raw seed.
  const std::string seed_hex(64, 'a');
  auto seeded = signing_key_from_json({{"seed_hex", seed_hex}});
  ASSERT_TRUE(seeded.ok()) << seeded.error();
  EXPECT_EQ(updater_public_key(*seeded),
            updater_public_key(minisign_keypair_from_seed(std::string(32, '\xaa'))));
  // Refusals cover a short seed, non-hex digits, no member at all, unparsable key text, a missing
  // file and a non-object request.
  for (const json& bad :
       {json({{"seed_hex", "abc"}}), json({{"seed_hex", std::string(64, 'z')}}), json::object(),
        json({{"secret_key", "junk"}}), json({{"path", "/nonexistent/key"}}), json(3)})
    EXPECT_FALSE(signing_key_from_json(bad).ok()) << bad.dump();
}

}  // namespace
}  // namespace talvane::localcloud
