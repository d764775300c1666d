// The updater against the local cloud's hosted service, which signs the package it serves with
// a key the test chooses.

#include "desktop/updater/updater.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "desktop/shell/base64.h"
#include "desktop/updater/test_package.h"
#include "tests/support/localcloud_process.h"
#include "tools/localcloud/hosted/minisign.h"

namespace talvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace lc = talvane::localcloud;

// Every test's constructor tells the hosted service to sign with kSeed, so the updater built by
// updater() trusts the served signatures by default; kOtherSeed gives a public key those
// signatures were not made with.
const std::string kSeed(64, '1');  // the hosted service's signing key, as hex
const std::string kOtherSeed(64, '2');

// Turns the hex seed into raw bytes two digits at a time, each pair parsed base 16, and asks the
// local cloud's minisign helpers for the public key in the form UpdaterSettings expects. std::stoi
// throws on a pair that is not hex, and an odd length leaves a one-digit last pair.
std::string public_key_for(const std::string& seed_hex) {
  std::string seed;
  for (std::size_t i = 0; i < seed_hex.size(); i += 2)
    seed += static_cast<char>(std::stoi(seed_hex.substr(i, 2), nullptr, 16));
  return lc::updater_public_key(lc::minisign_keypair_from_seed(seed));
}

class UpdaterTest : public ::testing::Test {
 protected:
  // One local cloud process is started for the whole suite and shared; each test resets it in the
  // constructor instead of starting another.
  static void SetUpTestSuite() {
    cloud_ = new talvane::testing::LocalCloudProcess(TALVANE_LOCALCLOUD_BIN);
  }
  static void TearDownTestSuite() { delete cloud_; }

  // Each test starts from a reset cloud signing with kSeed and a new empty temporary install root,
  // so nothing_installed() means no install wrote anything. mkdtemp fills in the X's in place,
  // which is why the pattern is a mutable string.
  UpdaterTest() {
    cloud_->reset();
    cloud_->control("POST", "/hosted/signing-key", {{"seed_hex", kSeed}});
    std::string pattern = (fs::temp_directory_path() / "talvane-updater-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~UpdaterTest() override { fs::remove_all(root_); }

  // Publishing again replaces what the service offers, which the forgery cases use to change the
  // served bytes between check and download; the package bytes travel base64-encoded in the
  // control request.
  void publish(const std::string& version, const std::string& bytes, bool per_platform = false) {
    cloud_->control("POST", "/hosted/options",
                    {{"update_package",
                      {{"version", version},
                       {"notes", "Fixes"},
                       {"file_name", "talvane-" + version + ".tar.gz"},
                       {"per_platform", per_platform},
                       {"bytes_base64", base64_encode(bytes)}}}});
  }

  // The endpoint keeps its placeholders for the updater to fill. A current version of 0.2.8 makes
  // a published 0.3.0 newer and 0.2.7 older. running_program stays empty, so an install keeps no
  // running folder.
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

// The events of one download, as "started 1234", "progress 65536/1234", "finished".
std::vector<std::string> event_lines(const std::vector<DownloadEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& e : events) {
    // A missing total prints as "?", so an event that arrives without a size still shows up in a
    // comparison.
    const std::string total = e.total ? std::to_string(*e.total) : "?";
    switch (e.kind) {
      case DownloadEvent::Kind::started:
        lines.push_back("started " + total);
        break;
      case DownloadEvent::Kind::progress:
        lines.push_back("progress " + std::to_string(e.downloaded) + "/" + total);
        break;
      case DownloadEvent::Kind::finished:
        lines.push_back("finished");
        break;
    }
  }
  return lines;
}

// Each round uses its own updater, and the second round installs 0.3.0 again over the first. For
// this small package the expected lines are one started, one progress carrying every byte, and one
// finished.
TEST_F(UpdaterTest, ChecksDownloadsVerifiesAndInstallsASignedUpdate) {
  for (bool per_platform : {false, true}) {
    publish("0.3.0", testing::app_package("new"), per_platform);
    auto up = updater();
    auto found = up.check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.3.0");
    EXPECT_EQ((*found)->notes, "Fixes");
    std::vector<DownloadEvent> events;
    auto installed = up.download_and_install([&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.3.0"));
    const std::string size = std::to_string(testing::app_package("new").size());
    EXPECT_EQ(
        event_lines(events),
        (std::vector<std::string>{"started " + size, "progress " + size + "/" + size, "finished"}));
  }
  // Only the first recorded request is checked: the placeholders became linux (the default
  // target), the running architecture and 0.2.8.
  auto asked = cloud_->requests("/hosted/api/desktop/update/");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0]["path"],
            "/hosted/api/desktop/update/linux/" + running_architecture() + "/0.2.8");
}

TEST_F(UpdaterTest, ALargePackageReportsItsProgressInSteps) {
  // Random bytes do not compress: the package is about as large as its content.
  std::string noise(1 << 20, '\0');
  std::uint32_t state = 12345;
  // A generator with a fixed start value fills a mebibyte with bytes, so every run downloads the
  // same large package.
  for (auto& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
  const std::string package =
      testing::gzip(testing::ustar({{"talvane-ui", noise, '0', 0755},
                                    {"bin/", "", '5', 0755},
                                    {"bin/talvane-api", "#!/bin/sh\n", '0', 0755}}));
  publish("0.3.0", package);
  auto up = updater();
  ASSERT_TRUE(*up.check());
  std::vector<DownloadEvent> events;
  auto installed = up.download_and_install([&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(installed) << installed.error();

  // Between started and finished every event must be progress with the package size as total.
  // downloaded must grow by exactly chunk_bytes each time, and the chunks must add up to the whole
  // package.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::started);
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::finished);
  std::uint64_t sum = 0;
  std::uint64_t previous = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const auto& e = events[i];
    ASSERT_EQ(e.kind, DownloadEvent::Kind::progress);
    EXPECT_EQ(e.total, package.size());
    EXPECT_EQ(e.downloaded, previous + e.chunk_bytes);
    previous = e.downloaded;
    sum += e.chunk_bytes;
  }
  EXPECT_EQ(sum, package.size());
  // Steps along the way, but not one for every piece that arrived.
  EXPECT_GE(events.size() - 2, 10u);
  // The upper bound matches the header's limit of about a hundred progress events per download.
  EXPECT_LE(events.size() - 2, 101u);
}

// The stall fault lets the package answer send 10 bytes and then hold for ten minutes, so the
// first install is parked inside its download when the second call arrives.
TEST_F(UpdaterTest, ASecondInstallIsRefusedWhileOneRunsAndCancelEndsIt) {
  publish("0.3.0", testing::app_package("new"));
  auto up = updater();
  ASSERT_TRUE(*up.check());
  // The package's answer begins, then holds.
  cloud_->add_fault({{"prefix", "/hosted/api/desktop/package"},
                     {"kind", "stall"},
                     {"after_bytes", 10},
                     {"ms", 600000}});
  std::promise<void> started;
  auto first = std::async(std::launch::async, [&] {
    return up.download_and_install([&](const DownloadEvent& e) {
      if (e.kind == DownloadEvent::Kind::started) started.set_value();
    });
  });
  // Waiting for the started event, passed out through the promise, ensures the refusal below comes
  // from the running install and not from a race with its start.
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  EXPECT_EQ(up.download_and_install().error(), "An update is already being installed");
  // cancel() must end the stalled download well within the 30-second wait. The first install then
  // fails with the cancellation and writes nothing, and because the token stays cancelled, a later
  // check is refused too.
  up.cancel();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(first.get().error(), "Could not download the update: Request cancelled");
  EXPECT_TRUE(nothing_installed());
  // Nothing more is asked once cancelled.
  EXPECT_EQ(up.check().error(), "Could not reach the update server: Request cancelled");
}

// With nothing published the service answers 204, and check() succeeds with no update. An older
// version also yields none, so download_and_install has nothing pending to install.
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
  // Every round republishes the genuine package and makes a new updater before checking, so a swap
  // made in one round never reaches the next round's description.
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

// This package is properly signed and passes verification, so the refusal comes from reading its
// entries; the "../escape" path must be rejected before anything reaches the install root.
TEST_F(UpdaterTest, ASignedPackageThatIsNoApplicationIsNotInstalled) {
  publish("0.3.0", testing::gzip(testing::ustar({{"../escape", "x", '0', 0755}})));
  auto up = updater();
  ASSERT_TRUE(*up.check());
  EXPECT_EQ(up.download_and_install().error(),
            "The update package names a path outside its folder: ../escape");
  EXPECT_TRUE(nothing_installed());
}

// An empty public key turns updates off: check() fails before making any request, which the cloud
// confirms by having recorded none.
TEST_F(UpdaterTest, ABuildWithoutAKeyDoesNotLookForUpdates) {
  publish("0.3.0", testing::app_package("new"));
  auto up = updater("");
  EXPECT_EQ(up.check().error(), "Updates are not set up in this build");
  EXPECT_TRUE(cloud_->requests("/hosted/api/desktop/update/").empty());
}

}  // namespace
}  // namespace talvane::desktop
