/*
 * Checks the minisign helpers. A signature must verify against its own key and data, and fail for
 * changed data, a changed trusted comment, another key or malformed text. A second test checks
 * that the updater key setting is the base64 of the two-line public key file, and that the file
 * holds the generated public key.
 */
#include "tools/localcloud/minisign.h"

#include <gtest/gtest.h>

#include "tools/localcloud/encoding.h"

namespace talvane::localcloud {
namespace {

TEST(MinisignTest, SignaturesVerifyAndTamperingIsCaught) {
  const auto keys = generate_minisign_keypair();
  const std::string public_key = minisign_public_key_file(keys);
  const std::string data = "package bytes \x01\x02";
  const std::string signature = minisign_sign(keys, data, "timestamp:1\tfile:pkg.tar.gz");
  EXPECT_TRUE(minisign_verify(public_key, data, signature));
  EXPECT_FALSE(minisign_verify(public_key, data + "!", signature));

  std::string other_comment = signature;
  // The replacement has the same length, so only the trusted comment's content differs.
  // Verification must cover that comment.
  other_comment.replace(other_comment.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_FALSE(minisign_verify(public_key, data, other_comment));
  // A fresh keypair gives a different public key, which must reject a valid signature made with
  // the first.
  EXPECT_FALSE(
      minisign_verify(minisign_public_key_file(generate_minisign_keypair()), data, signature));
  EXPECT_FALSE(minisign_verify(public_key, data, "not a signature"));
}

TEST(MinisignTest, UpdaterKeyIsTheBase64OfTheTwoLinePublicKeyFile) {
  const auto keys = generate_minisign_keypair();
  const std::string setting = updater_public_key(keys);
  EXPECT_EQ(setting.size(), 152u);
  const std::string file = minisign_public_key_file(keys);
  EXPECT_EQ(base64_decode(setting), file);
  EXPECT_EQ(file.rfind("untrusted comment: minisign public key ", 0), 0u);
  auto key_line = base64_decode(file.substr(file.find('\n') + 1, 56));
  ASSERT_TRUE(key_line);
  EXPECT_EQ(key_line->substr(0, 2), "Ed");
  // The public key sits at the end of the decoded key line, after the "Ed" prefix and the bytes
  // before offset 10.
  EXPECT_EQ(key_line->substr(10), keys.public_key);
}

}  // namespace
}  // namespace talvane::localcloud
