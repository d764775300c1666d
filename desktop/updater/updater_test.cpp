// The updater against the local cloud's hosted service, which signs the package it serves with
// a key the test chooses.

#include "desktop/updater/updater.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "desktop/shell/base64.h"
#include "desktop/updater/test_package.h"
#include "tests/support/localcloud_process.h"
#include "tools/localcloud/hosted/minisign.h"

namespace talvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace lc = talvane::localcloud;

const std::string kSeed(64, '1');  // the hosted service's signing key, as hex
const std::string kOtherSeed(64, '2');

std::string public_key_for(const std::string& seed_hex) {
  std::string seed;
  for (std::size_t i = 0; i < seed_hex.size(); i += 2)
    seed += static_cast<char>(std::stoi(seed_hex.substr(i, 2), nullptr, 16));
  return lc::updater_public_key(lc::minisign_keypair_from_seed(seed));
}

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cloud_ = new talvane::testing::LocalCloudProcess(TALVANE_LOCALCLOUD_BIN);
  }
  static void TearDownTestSuite() { delete cloud_; }

  UpdaterTest() {
    cloud_->reset();
    cloud_->control("POST", "/hosted/signing-key", {{"seed_hex", kSeed}});
    std::string pattern = (fs::temp_directory_path() / "talvane-updater-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~UpdaterTest() override { fs::remove_all(root_); }

  void publish(const std::string& version, const std::string& bytes, bool per_platform = false) {
    cloud_->control("POST", "/hosted/options",
                    {{"update_package",
                      {{"version", version},
                       {"notes", "Fixes"},
                       {"file_name", "talvane-" + version + ".tar.gz"},
                       {"per_platform", per_platform},
                       {"bytes_base64", base64_encode(bytes)}}}});
  }

  Updater updater(const std::string& public_key = public_key_for(kSeed)) {
    UpdaterSettings settings;
    settings.endpoint =
        cloud_->url("hosted") + "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}";
    settings.public_key = public_key;
    settings.current_version = "0.2.8";
    settings.arch = running_architecture();
    settings.install_root = root_;
    return Updater(settings);
  }

  bool nothing_installed() { return fs::is_empty(root_); }

  static talvane::testing::LocalCloudProcess* cloud_;
  fs::path root_;
};

talvane::testing::LocalCloudProcess* UpdaterTest::cloud_ = nullptr;

TEST_F(UpdaterTest, ChecksDownloadsVerifiesAndInstallsASignedUpdate) {
  for (bool per_platform : {false, true}) {
    publish("0.3.0", testing::app_package("new"), per_platform);
    auto up = updater();
    auto found = up.check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.3.0");
    EXPECT_EQ((*found)->notes, "Fixes");
    auto installed = up.download_and_install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.3.0"));
  }
  auto asked = cloud_->requests("/hosted/api/desktop/update/");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0]["path"],
            "/hosted/api/desktop/update/linux/" + running_architecture() + "/0.2.8");
}

TEST_F(UpdaterTest, NoNewerVersionIsNoUpdate) {
  auto up = updater();
  auto none = up.check();  // nothing published: 204
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  publish("0.2.7", testing::app_package("old"));
  auto older = up.check();
  ASSERT_TRUE(older) << older.error();
  EXPECT_FALSE(*older);
  EXPECT_EQ(up.download_and_install().error(), "No update has been found to install");
}

TEST_F(UpdaterTest, ForgedPackagesAreRefusedAndNothingIsInstalled) {
  struct Case {
    const char* name;
    std::string public_key;
    std::string served_after_check;  // empty: the checked package itself
    std::string error;
  } cases[] = {
      {"tampered", public_key_for(kSeed), testing::app_package("evil"),
       "The update's signature does not match the downloaded package"},
      {"truncated", public_key_for(kSeed), testing::app_package("new").substr(0, 40),
       "The update's signature does not match the downloaded package"},
      {"another key", public_key_for(kOtherSeed), "",
       "The update was signed with a key this application does not trust"},
  };
  for (const auto& c : cases) {
    publish("0.3.0", testing::app_package("new"));
    auto up = updater(c.public_key);
    auto found = up.check();
    ASSERT_TRUE(found && *found) << c.name;
    // The package changes between the description and the download, as in transit.
    if (!c.served_after_check.empty()) publish("0.3.0", c.served_after_check);
    auto installed = up.download_and_install();
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    EXPECT_TRUE(nothing_installed()) << c.name;
  }
}

TEST_F(UpdaterTest, ASignedPackageThatIsNoApplicationIsNotInstalled) {
  publish("0.3.0", testing::gzip(testing::ustar({{"../escape", "x", '0', 0755}})));
  auto up = updater();
  ASSERT_TRUE(*up.check());
  EXPECT_EQ(up.download_and_install().error(),
            "The update package names a path outside its folder: ../escape");
  EXPECT_TRUE(nothing_installed());
}

TEST_F(UpdaterTest, ABuildWithoutAKeyDoesNotLookForUpdates) {
  publish("0.3.0", testing::app_package("new"));
  auto up = updater("");
  EXPECT_EQ(up.check().error(), "Updates are not set up in this build");
  EXPECT_TRUE(cloud_->requests("/hosted/api/desktop/update/").empty());
}

}  // namespace
}  // namespace talvane::desktop
