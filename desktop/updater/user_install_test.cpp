/*
 * Exercises the per-user install in a new temporary root per test, using helper packages read back
 * through the archive reader with a 1 MiB limit. The tests follow the versions folder and the
 * `current` link through successive installs. They check that pruning keeps the previously current
 * version and the running one, and that failed installs leave `current` and versions/ as they
 * were. They also check that the start-up hand-over and the version order pick only strictly newer
 * versions.
 */
#include "desktop/updater/user_install.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <set>

#include "desktop/updater/test_package.h"

namespace talvane::desktop {
namespace {

namespace fs = std::filesystem;

class UserInstallTest : public ::testing::Test {
 protected:
  UserInstallTest() {
    std::string pattern = (fs::temp_directory_path() / "talvane-install-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~UserInstallTest() override { fs::remove_all(root_); }

  // Each label gives distinct file contents, such as "echo ui one" for "one", which the tests read
  // back to tell versions apart.
  std::vector<ArchiveEntry> app(const std::string& label) {
    return *read_package_archive(testing::app_package(label), 1 << 20);
  }
  std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
};

TEST_F(UserInstallTest, InstallsAVersionAndPointsCurrentAtIt) {
  ASSERT_TRUE(install_user_version(root_, "0.3.0", app("one")));
  EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.3.0"));
  EXPECT_EQ(read(root_ / "current/bin/talvane-api"), "#!/bin/sh\necho api one\n");
  EXPECT_EQ(read(root_ / "current/VERSION"), "0.3.0\n");
  EXPECT_EQ(access((root_ / "current/talvane-ui").c_str(), X_OK), 0);

  ASSERT_TRUE(install_user_version(root_, "0.4.0", app("two")));
  EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.4.0"));
  EXPECT_EQ(read(root_ / "current/talvane-ui"), "#!/bin/sh\necho ui two\n");
  // The version that may still be running stays whole.
  EXPECT_EQ(read(root_ / "versions/0.3.0/talvane-ui"), "#!/bin/sh\necho ui one\n");
}

TEST_F(UserInstallTest, AnInstallKeepsThePreviousAndTheRunningVersionAndRemovesOlderOnes) {
  ASSERT_TRUE(install_user_version(root_, "0.3.0", app("one")));
  ASSERT_TRUE(install_user_version(root_, "0.4.0", app("two")));
  auto versions = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "versions"))
      names.insert(entry.path().filename().string());
    return names;
  };
  // Running 0.3.0 while 0.4.0 is current: both stay.
  ASSERT_TRUE(
      install_user_version(root_, "0.5.0", app("three"), root_ / "versions/0.3.0/talvane-ui"));
  // Installing 0.5.0 keeps 0.4.0, the version current named before, and 0.3.0, the running
  // program's folder; nothing older existed, so all three remain.
  EXPECT_EQ(versions(), (std::set<std::string>{"0.3.0", "0.4.0", "0.5.0"}));
  // Running the system's copy: only the one current named before stays.
  ASSERT_TRUE(install_user_version(root_, "0.6.0", app("four"), "/usr/lib/talvane/talvane-ui"));
  EXPECT_EQ(versions(), (std::set<std::string>{"0.5.0", "0.6.0"}));
  EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.6.0"));
}

TEST_F(UserInstallTest, AFailedInstallLeavesTheCurrentVersionAsItWas) {
  ASSERT_TRUE(install_user_version(root_, "0.3.0", app("one")));
  // The expected errors show that dropping the last helper entry loses bin/talvane-api and that
  // repeating the first entry names talvane-ui twice.
  auto no_backend = app("two");
  no_backend.pop_back();
  auto duplicate = app("two");
  duplicate.push_back(duplicate.front());
  struct Case {
    std::string version;
    std::vector<ArchiveEntry> entries;
    std::string error;
  } cases[] = {
      {"0.4.0", no_backend, "The update package does not hold a Talvane application"},
      {"0.4.0", duplicate, "The update package names a file twice: talvane-ui"},
      {"../0.4.0", app("two"), "The update's version is not a valid version"},
      {"", app("two"), "The update's version is not a valid version"},
  };
  // After each failing case, `current` must still point at 0.3.0 with its files unchanged.
  for (const auto& c : cases) {
    auto installed = install_user_version(root_, c.version, c.entries);
    ASSERT_FALSE(installed) << c.error;
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/0.3.0"));
    EXPECT_EQ(read(root_ / "current/talvane-ui"), "#!/bin/sh\necho ui one\n");
  }
  // No staging folder is left behind.
  std::vector<std::string> versions;
  // Only 0.3.0 may remain: a failed write removes its staging folder, and invalid versions or
  // packages without the two programs are refused before a staging folder is made.
  for (const auto& entry : fs::directory_iterator(root_ / "versions"))
    versions.push_back(entry.path().filename().string());
  EXPECT_EQ(versions, std::vector<std::string>{"0.3.0"});
}

TEST_F(UserInstallTest, StartHandsOverOnlyToANewerInstallThatIsNotItself) {
  EXPECT_FALSE(find_newer_user_install(root_, "0.2.8", "/usr/lib/talvane/talvane-ui"));
  ASSERT_TRUE(install_user_version(root_, "0.3.0", app("one")));
  const fs::path installed = root_ / "current/talvane-ui";
  EXPECT_EQ(find_newer_user_install(root_, "0.2.8", "/usr/lib/talvane/talvane-ui"), installed);
  EXPECT_FALSE(find_newer_user_install(root_, "0.3.0", "/usr/lib/talvane/talvane-ui"));
  // Compared as numbers, 0.10.0 is newer than the installed 0.3.0, so a running 0.10.0 does not
  // hand over, although "0.10.0" sorts before "0.3.0" as text.
  EXPECT_FALSE(find_newer_user_install(root_, "0.10.0", "/usr/lib/talvane/talvane-ui"));
  // Here the installed program is the running one, so fs::equivalent stops a hand-over to itself.
  EXPECT_FALSE(find_newer_user_install(root_, "0.2.8", root_ / "versions/0.3.0/talvane-ui"));
}

TEST(VersionTest, ComparesDottedNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {{"0.2.9", "0.2.8", true},    {"0.2.10", "0.2.9", true},  {"0.2.8", "0.2.8", false},
               {"0.3", "0.2.8", true},      {"0.2.8.1", "0.2.8", true}, {"0.2.8", "0.2.8.0", false},
               {"1.0.0-beta", "0.9", true}, {"0.2.7", "0.2.8", false},  {"", "0.0.1", false}};
  for (const auto& c : cases) EXPECT_EQ(version_newer(c.a, c.b), c.newer) << c.a << " " << c.b;
}

}  // namespace
}  // namespace talvane::desktop
