// The shell's checker against signatures made by the local cloud's signer (an implementation of
// its own), as the hosted service would sign packages.

#include "desktop/updater/minisign_verify.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "desktop/shell/base64.h"
#include "tools/localcloud/hosted/minisign.h"

namespace talvane::desktop {
namespace {

namespace lc = talvane::localcloud;

// Two fixed seeds give two distinct, repeatable key pairs; the second stands for a signer the
// application does not trust.
const lc::MinisignKeyPair kKeys = lc::minisign_keypair_from_seed(std::string(32, '\x01'));
const lc::MinisignKeyPair kOtherKeys = lc::minisign_keypair_from_seed(std::string(32, '\x02'));

// Returns Base64 of the signer's four-line file, the form verify_minisign takes. The default
// trusted comment contains "timestamp:1", which the forgery case rewrites.
std::string sign(const lc::MinisignKeyPair& keys, const std::string& data,
                 const std::string& comment = "timestamp:1\tfile:Talvane.tar.gz") {
  return base64_encode(lc::minisign_sign(keys, data, comment));
}

// The legacy form signs the data itself instead of its hash.
std::string legacy_sign(const lc::MinisignKeyPair& keys, const std::string& data) {
  // Signs with libsodium directly, using the pair's secret key, and returns the 64-byte detached
  // Ed25519 signature.
  auto sign_bytes = [&](const std::string& message) {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(keys.secret_key.data()));
    return sig;
  };
  const std::string id(reinterpret_cast<const char*>(keys.key_id.data()), 8);
  const std::string body = sign_bytes(data);
  const std::string comment = "timestamp:1";
  // Builds the four lines by hand with the "Ed" tag. The key id and body signature form the
  // signature line, and the global signature covers the body followed by the trusted comment, as
  // the checker expects.
  return base64_encode("untrusted comment: legacy\n" + base64_encode("Ed" + id + body) +
                       "\ntrusted comment: " + comment + "\n" +
                       base64_encode(sign_bytes(body + comment)) + "\n");
}

TEST(MinisignVerifyTest, ChecksPackagesAgainstTheBuiltInKey) {
  // The key setting comes from the same pair that signs, so every case below is checked against
  // kKeys.
  auto key = parse_updater_public_key(lc::updater_public_key(kKeys));
  ASSERT_TRUE(key) << key.error();
  const std::string package = "package bytes";
  std::string decoded_signature = *base64_decode(sign(kKeys, package));
  std::string forged_comment = decoded_signature;
  // Changing one digit of the trusted comment leaves the package signature valid, so only the
  // global check can catch it, with the generic error.
  forged_comment.replace(forged_comment.find("timestamp:1"), 11, "timestamp:2");

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    std::string error;  // empty: accepted
  } cases[] = {
      {"prehashed", package, sign(kKeys, package), ""},
      {"legacy", package, legacy_sign(kKeys, package), ""},
      {"tampered", package + "!", sign(kKeys, package),
       "The update's signature does not match the downloaded package"},
      {"truncated", package.substr(0, 5), sign(kKeys, package),
       "The update's signature does not match the downloaded package"},
      {"legacy tampered", "x" + package, legacy_sign(kKeys, package),
       "The update's signature does not match the downloaded package"},
      {"other key", package, sign(kOtherKeys, package),
       "The update was signed with a key this application does not trust"},
      {"trusted comment changed", package, base64_encode(forged_comment),
       "The update's signature is not valid"},
      {"not base64", package, "%%%", "The update's signature is not valid"},
      {"empty", package, "", "The update's signature is not valid"},
      {"short file", package, base64_encode("untrusted comment: x\nAAAA\n"),
       "The update's signature is not valid"},
  };
  // A case with an empty expected error must verify; any other must fail with exactly that
  // sentence. "short file" has too few lines and gets the generic error.
  for (const auto& c : cases) {
    auto verified = verify_minisign(*key, c.data, c.signature);
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << c.name << ": " << verified.error();
    } else {
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error(), c.error) << c.name;
    }
  }
}

TEST(MinisignVerifyTest, RefusesKeySettingsThatAreNotPublicKeys) {
  for (const std::string& setting :
       {std::string(""), std::string("!!"), base64_encode("one line only"),
        base64_encode("untrusted comment: x\n" + base64_encode("Ed short") + "\n")}) {
    // Refused are an empty setting, text that is not Base64, a file with one line, and a key line
    // whose decoded length is not 42.
    EXPECT_FALSE(parse_updater_public_key(setting)) << setting;
  }
}

}  // namespace
}  // namespace talvane::desktop
