/*
 * Builds a real application folder for each case (version folders, files, links into an outside
 * folder and a `current` link), runs remove_old_versions on it, and checks which names are left.
 * It also checks that the file in the outside folder survived. All cases share one fixture, so
 * lay_out clears the previous case's folders first.
 */
#include "desktop/updater/old_versions.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <set>

namespace talvane::desktop {
namespace {

namespace fs = std::filesystem;

// One entry of the versions folder before the clean-up.
struct Entry {
  // folder_with_link_outside checks that removal deletes a link found inside a folder but not what
  // the link points to.
  enum Kind { folder, file, link_outside, folder_with_link_outside } kind;
  std::string name;
};

struct Case {
  const char* name;
  std::vector<Entry> entries;
  // The name is relative to the versions folder. It becomes the link target "versions/<name>",
  // which resolves against the root folder.
  std::string current;  // the folder `current` names; empty: no link
  std::string installed;
  std::vector<std::string> keep;  // kept folders beside current: the previous and running ones
  // Names expected in the versions folder afterwards. For the first case, installed is 0.5.0,
  // 0.4.0 and 0.3.0 are kept and current is 0.5.0, so only 0.2.9 goes.
  std::set<std::string> left;
};

class OldVersionsTest : public ::testing::Test {
 protected:
  OldVersionsTest() {
    // mkdtemp replaces the XXXXXX in the buffer in place, so base_ gets the unique name it
    // created.
    std::string pattern = (fs::temp_directory_path() / "talvane-versions-XXXXXX").string();
    base_ = mkdtemp(pattern.data());
  }
  ~OldVersionsTest() override { fs::remove_all(base_); }

  // A fresh application folder laid out as the case says, with a folder outside it that links
  // point into.
  void lay_out(const Case& c) {
    // The fixture is reused across cases, so the previous layout is wiped before the next one is
    // built.
    fs::remove_all(base_ / "root");
    fs::remove_all(base_ / "outside");
    fs::create_directories(versions());
    fs::create_directories(base_ / "outside");
    // This file is the one the loop checks at the end. If a link were followed during removal, it
    // would disappear.
    std::ofstream(base_ / "outside" / "keep-me") << "user data\n";
    for (const auto& e : c.entries) {
      const fs::path path = versions() / e.name;
      switch (e.kind) {
        case Entry::folder:
          fs::create_directories(path / "bin");
          std::ofstream(path / "talvane-ui") << e.name;
          break;
        case Entry::file:
          std::ofstream(path) << e.name;
          break;
        case Entry::link_outside:
          fs::create_directory_symlink(base_ / "outside", path);
          break;
        case Entry::folder_with_link_outside:
          fs::create_directories(path);
          fs::create_directory_symlink(base_ / "outside", path / "shared");
          break;
      }
    }
    // The link target is relative, so it resolves from root/ to root/versions/<name>, the same
    // folder remove_old_versions compares against.
    if (!c.current.empty())
      fs::create_directory_symlink(fs::path("versions") / c.current, base_ / "root" / "current");
  }
  fs::path versions() { return base_ / "root" / "versions"; }
  std::set<std::string> left() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(versions()))
      names.insert(entry.path().filename().string());
    return names;
  }

  fs::path base_;
};

TEST_F(OldVersionsTest, RemovesOnlyOlderVersionFoldersNoneOfWhichIsKept) {
  using E = Entry;
  const Case cases[] = {
      {"the new, the previous and the running one stay",
       {{E::folder, "0.2.9"}, {E::folder, "0.3.0"}, {E::folder, "0.4.0"}, {E::folder, "0.5.0"}},
       "0.5.0",
       "0.5.0",
       {"0.4.0", "0.3.0"},
       {"0.3.0", "0.4.0", "0.5.0"}},
      {"the running one was current before",
       {{E::folder, "0.1.0"}, {E::folder, "0.2.0"}, {E::folder, "0.3.0"}, {E::folder, "0.4.0"}},
       "0.4.0",
       "0.4.0",
       {"0.3.0"},
       {"0.3.0", "0.4.0"}},
      {"running from the system copy, with no version before",
       {{E::folder, "0.2.0"}, {E::folder, "0.3.0"}},
       "0.3.0",
       "0.3.0",
       {},
       {"0.3.0"}},
      {"a folder newer than the installed one stays",
       {{E::folder, "0.2.0"}, {E::folder, "0.4.0"}, {E::folder, "0.9.0"}},
       "0.4.0",
       "0.4.0",
       {},
       {"0.4.0", "0.9.0"}},
      {"whatever current names stays, though it is older",
       {{E::folder, "0.2.0"}, {E::folder, "0.3.5"}, {E::folder, "0.4.0"}},
       "0.3.5",
       "0.4.0",
       {},
       {"0.3.5", "0.4.0"}},
      {"links, files, staging folders and other names stay",
       {{E::link_outside, "0.1.0"},
        {E::file, "0.1.5"},
        {E::folder, ".staging-a1b2c3"},
        {E::folder, "notes"},
        {E::folder, "0.4.0"}},
       "0.4.0",
       "0.4.0",
       {},
       {"0.1.0", "0.1.5", ".staging-a1b2c3", "notes", "0.4.0"}},
      {"a link inside an old version goes without what it names",
       {{E::folder_with_link_outside, "0.1.0"}, {E::folder, "0.4.0"}},
       "0.4.0",
       "0.4.0",
       {},
       {"0.4.0"}},
  };
  for (const auto& c : cases) {
    lay_out(c);
    std::vector<fs::path> keep;
    // Kept paths point inside the versions folder, the same way the updater passes the previous
    // and running versions.
    for (const auto& name : c.keep) keep.push_back(versions() / name);
    remove_old_versions(versions(), c.installed, keep);
    EXPECT_EQ(left(), c.left) << c.name;
    // Checked after every case, because each case's link entries point into the same outside
    // folder.
    std::ifstream outside(base_ / "outside" / "keep-me");
    EXPECT_TRUE(outside.good()) << c.name << ": a file outside the versions folder went";
  }
}

}  // namespace
}  // namespace talvane::desktop
