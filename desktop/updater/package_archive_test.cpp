/*
 * Feeds read_package_archive archives built in memory by test_package.h, including ones no real
 * packer would make, and checks both the entries returned and the exact error texts.
 */
#include "desktop/updater/package_archive.h"

#include <gtest/gtest.h>

#include "desktop/updater/test_package.h"

namespace talvane::desktop {
namespace {

using testing::TarEntry;

TEST(PackageArchiveTest, ReadsFilesAndFoldersWithTheirExecutableBit) {
  // "./talvane-ui" loses its prefix and "bin/" loses its trailing slash. The 700-byte file spans
  // two data blocks.
  auto entries = read_package_archive(
      testing::gzip(testing::ustar({{"./talvane-ui", "ui", '0', 0755},
                                    {"bin/", "", '5', 0755},
                                    {"share/icon.svg", std::string(700, 'x'), '0', 0644}})),
      1 << 20);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].path, "talvane-ui");
  EXPECT_TRUE((*entries)[0].executable);
  EXPECT_EQ((*entries)[0].data, "ui");
  EXPECT_EQ((*entries)[1].path, "bin");
  EXPECT_TRUE((*entries)[1].directory);
  EXPECT_EQ((*entries)[2].data.size(), 700u);
  EXPECT_FALSE((*entries)[2].executable);
}

TEST(PackageArchiveTest, RefusesEntriesThatCouldReachOutsideTheFolder) {
  struct Case {
    TarEntry entry;
    std::string error;
  } cases[] = {
      {{"../evil", "x"}, "The update package names a path outside its folder: ../evil"},
      {{"bin/../../evil", "x"},
       "The update package names a path outside its folder: bin/../../evil"},
      {{"/etc/evil", "x"}, "The update package names a path outside its folder: /etc/evil"},
      {{"a//b", "x"}, "The update package names a path outside its folder: a//b"},
      {{"bin/talvane-api", "", '2', 0777, "/bin/sh"},
       "The update package holds something other than files and folders: bin/talvane-api"},
      {{"talvane-ui", "", '1', 0755, "other"},
       "The update package holds something other than files and folders: talvane-ui"},
      {{"pipe", "", '6'}, "The update package holds something other than files and folders: pipe"},
  };
  for (const auto& c : cases) {
    auto entries = read_package_archive(
        testing::gzip(testing::ustar({{"talvane-ui", "ui", '0', 0755}, c.entry})), 1 << 20);
    ASSERT_FALSE(entries) << c.entry.name;
    EXPECT_EQ(entries.error(), c.error);
  }
}

TEST(PackageArchiveTest, RefusesDamagedTruncatedAndOversizedPackages) {
  const std::string tar = testing::ustar({{"talvane-ui", std::string(4000, 'u'), '0', 0755}});
  const std::string good = testing::gzip(tar);
  std::string bad_checksum = tar;
  // The name is changed after the checksum was written, so the stored sum no longer matches.
  bad_checksum[0] = 'T';
  struct Case {
    std::string bytes;
    std::uint64_t limit;
    std::string error;
  } cases[] = {
      {good.substr(0, good.size() / 2), 1 << 20, "The update package is damaged"},
      {"not gzip at all", 1 << 20, "The update package is damaged"},
      {testing::gzip(bad_checksum), 1 << 20, "The update package is damaged"},
      {testing::gzip(tar.substr(0, 1024)), 1 << 20, "The update package is damaged"},
      {good, 1000, "The update package is too large"},
  };
  for (const auto& c : cases) {
    auto entries = read_package_archive(c.bytes, c.limit);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error(), c.error);
  }
}

}  // namespace
}  // namespace talvane::desktop
