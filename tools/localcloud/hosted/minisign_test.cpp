/*
 * Checks signing and verifying against each other and against tampering, the exact shape of the
 * updater's key setting, that seeded keys repeat, and, when /usr/bin/minisign exists, that the
 * real tool and this code accept each other's signatures. The CLI fixture gives each test a fresh
 * temporary directory holding a password-less key pair made by the tool, runs the tool inside it
 * and removes the directory afterwards.
 */
#include "tools/localcloud/hosted/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/localcloud/crypto/encoding.h"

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
  // Changing the trusted comment leaves the body signature valid but breaks the global signature
  // over signature and comment.
  other_comment.replace(other_comment.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_FALSE(minisign_verify(public_key, data, other_comment));
  // A key from another pair has a different key id, so verification fails.
  EXPECT_FALSE(
      minisign_verify(minisign_public_key_file(generate_minisign_keypair()), data, signature));
  // One line of text has fewer than four lines and is refused without decoding.
  EXPECT_FALSE(minisign_verify(public_key, data, "not a signature"));
}

TEST(MinisignTest, UpdaterKeyIsTheBase64OfTheTwoLinePublicKeyFile) {
  const auto keys = generate_minisign_keypair();
  const std::string setting = updater_public_key(keys);
  // The file is 39 characters of comment prefix, 16 hex digits and a line end, then 56 Base64
  // characters and a line end: 113 bytes, which is 152 characters in Base64.
  EXPECT_EQ(setting.size(), 152u);
  const std::string file = minisign_public_key_file(keys);
  EXPECT_EQ(base64_decode(setting), file);
  EXPECT_EQ(file.rfind("untrusted comment: minisign public key ", 0), 0u);
  // 56 characters are the Base64 of the 42-byte key line.
  auto key_line = base64_decode(file.substr(file.find('\n') + 1, 56));
  ASSERT_TRUE(key_line);
  EXPECT_EQ(key_line->substr(0, 2), "Ed");
  EXPECT_EQ(key_line->substr(10), keys.public_key);
}

TEST(MinisignTest, SeededKeysAreStable) {
  const std::string seed(32, '\x07');
  const auto a = minisign_keypair_from_seed(seed);
  const auto b = minisign_keypair_from_seed(seed);
  EXPECT_EQ(updater_public_key(a), updater_public_key(b));
  EXPECT_NE(updater_public_key(a),
            updater_public_key(minisign_keypair_from_seed(std::string(32, 'x'))));
  // The second line does not decode to a 158-byte key record, so loading fails.
  EXPECT_FALSE(load_minisign_secret_key("untrusted comment: x\nnot base64\n").ok());
}

// The real minisign tool on both sides: it accepts our signatures and we accept its own.
class MinisignCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tool is looked for at this one path; without it the test is skipped, not failed.
    if (!std::filesystem::exists("/usr/bin/minisign")) GTEST_SKIP() << "minisign is not installed";
    dir_ = std::filesystem::temp_directory_path() / ("minisign-" + random_hex(6));
    std::filesystem::create_directories(dir_);
    // -W makes the secret key unencrypted, the only kind load_minisign_secret_key accepts.
    ASSERT_EQ(run("-G -W -p key.pub -s key.sec"), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  int run(const std::string& arguments) {
    const std::string command =
        "cd '" + dir_.string() + "' && /usr/bin/minisign " + arguments + " >/dev/null 2>&1";
    // Runs in the test directory with all output discarded; the result is std::system's status, 0
    // when the tool succeeds.
    return std::system(command.c_str());
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  std::filesystem::path dir_;
};

TEST_F(MinisignCliTest, SignaturesCrossBothWays) {
  auto keys = load_minisign_secret_key(read("key.sec"));
  ASSERT_TRUE(keys.ok()) << keys.error();
  const std::string public_file = read("key.pub");
  // Only the text from the first line end on is compared, leaving out the untrusted comment line.
  EXPECT_EQ(public_file.substr(public_file.find('\n')),
            minisign_public_key_file(*keys).substr(minisign_public_key_file(*keys).find('\n')));

  // The explicit length keeps the NUL inside the data; without it the string would stop after
  // "package".
  const std::string package = std::string("package\0bytes", 13);
  write("package.tar.gz", package);
  write("ours.minisig", minisign_sign(*keys, package, "timestamp:1\tfile:package.tar.gz"));
  EXPECT_EQ(run("-V -p key.pub -m package.tar.gz -x ours.minisig"), 0);
  write("package.tar.gz", package + "!");
  // The changed file must fail the tool's own check of our signature.
  EXPECT_NE(run("-V -p key.pub -m package.tar.gz -x ours.minisig"), 0);

  write("theirs.txt", "signed by the tool");
  ASSERT_EQ(run("-S -s key.sec -m theirs.txt -t 'from the tool'"), 0);
  // The tool writes its signature to the message name plus .minisig; our verifier must accept it
  // for the signed text and reject other text.
  EXPECT_TRUE(minisign_verify(public_file, "signed by the tool", read("theirs.txt.minisig")));
  EXPECT_FALSE(minisign_verify(public_file, "signed by someone", read("theirs.txt.minisig")));
}

}  // namespace
}  // namespace talvane::localcloud
