/*
 * Tests SessionFile in a fresh temporary directory for each test. The directory is named from the
 * process id and the test name so concurrent runs do not collide, and it is removed afterwards.
 * The cases cover private atomic writes, sessions refused for missing tokens, unreadable or
 * foreign files, a failing write and clearing.
 */
#include "backend/account/session_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace talvane::account {
namespace {

namespace fs = std::filesystem;

class SessionFileTest : public ::testing::Test {
 protected:
  SessionFileTest() {
    dir_ = fs::temp_directory_path() /
           ("talvane-session-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  ~SessionFileTest() override { fs::remove_all(dir_); }

  fs::path path() const { return dir_ / kSessionFileName; }
  // Keeps only the permission bits, so file-type bits do not affect the comparison; a failed stat
  // leaves zero.
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

TEST_F(SessionFileTest, WritesOnlyTheTwoTokensPrivately) {
  SessionFile file(path());
  // A world-readable file left behind must not stay readable after a write.
  std::ofstream(path()) << "{}";
  ::chmod(path().c_str(), 0644);
  ::umask(022);
  // The file already exists with mode 0644 under umask 022, so 0600 afterwards must come from the
  // save itself. The extra "user" member must not be written.
  ASSERT_TRUE(file.save_session_to_disk(
      {{"access_token", "a-é"}, {"refresh_token", "r"}, {"user", {{"id", "u"}}}}));
  EXPECT_EQ(mode_of(path()), 0600u);
  auto loaded = file.load_session_from_disk();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (nlohmann::json{{"access_token", "a-é"}, {"refresh_token", "r"}}));
  EXPECT_NE(read(path()).find("a-é"), std::string::npos) << "non-ASCII kept as it is";
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(SessionFileTest, RefusesSessionsWithoutBothTokens) {
  SessionFile file(path());
  for (const auto& session : {nlohmann::json::object(), nlohmann::json{{"access_token", "a"}},
                              nlohmann::json{{"access_token", ""}, {"refresh_token", "r"}}}) {
    EXPECT_FALSE(file.save_session_to_disk(session)) << session;
  }
  // None of the refused sessions created a file.
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(SessionFileTest, UnreadableOrForeignFilesLoadAsNone) {
  SessionFile file(path());
  EXPECT_FALSE(file.load_session_from_disk()) << "no file";
  // Empty text, invalid JSON, an array and a plain string all load as none.
  for (const char* text : {"", "not json", "[1,2]", "\"text\""}) {
    std::ofstream(path(), std::ios::trunc) << text;
    EXPECT_FALSE(file.load_session_from_disk()) << text;
  }
  // 200,000 spaces before a valid object exceed the 64 KiB limit, so the file is refused by size
  // although it would parse.
  std::ofstream(path(), std::ios::trunc) << std::string(200'000, ' ') << "{}";
  EXPECT_FALSE(file.load_session_from_disk()) << "oversized";
}

TEST_F(SessionFileTest, WriteFailureAndClear) {
  // Writing into a directory that does not exist must fail and report false.
  SessionFile missing_dir(dir_ / "no-such-dir" / kSessionFileName);
  EXPECT_FALSE(missing_dir.save_session_to_disk({{"access_token", "a"}, {"refresh_token", "r"}}));
  SessionFile file(path());
  ASSERT_TRUE(file.save_session_to_disk({{"access_token", "a"}, {"refresh_token", "r"}}));
  file.clear_session_file();
  EXPECT_FALSE(fs::exists(path()));
  file.clear_session_file();  // nothing there: no error
}

}  // namespace
}  // namespace talvane::account
