/*
 * Tests SettingsStore against a fresh temporary directory per test, with the current user set
 * through the fixture's user_ field: per-user files and reloading on a switch, the signed-out
 * fallback when the lookup throws, and keeping patched values when saving fails.
 */
#include "backend/api_server/settings_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace talvane::api {
namespace {

class SettingsStoreTest : public ::testing::Test {
 protected:
  // The directory name joins the process id and the test name, which keeps runs apart.
  SettingsStoreTest()
      : dir_(std::filesystem::temp_directory_path() /
             ("talvane-settings-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        store_(dir_, [this]() -> std::optional<std::string> {
          if (user_ == "<fails>") throw std::runtime_error("account service down");
          if (user_.empty()) return std::nullopt;
          return user_;
        }) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~SettingsStoreTest() override { std::filesystem::remove_all(dir_); }

  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  std::string user_;
  SettingsStore store_;
};

TEST_F(SettingsStoreTest, EachUserHasTheirOwnFileAndSwitchingReloads) {
  user_ = "user-a";
  store_.apply_patch({{"toLanguage", "German"}});
  EXPECT_NE(read(".talvane_language_settings_user-a.json").find("\"German\""), std::string::npos);

  user_ = "user/b.x";  // unsafe characters never reach the file name
  EXPECT_EQ(store_.get_current_settings_file(), dir_ / ".talvane_language_settings_user_b_x.json");
  // No file exists for this user yet: the read gives defaults and writes nothing.
  EXPECT_EQ(store_.ensure_current_user_settings_loaded().toLanguage, "English");
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".talvane_language_settings_user_b_x.json"));
  store_.apply_patch({{"toLanguage", "French"}});

  user_ = "user-a";
  // The store reloads user-a's file on the switch back.
  EXPECT_EQ(store_.ensure_current_user_settings_loaded().toLanguage, "German");
  user_ = "";
  EXPECT_EQ(store_.ensure_current_user_settings_loaded().toLanguage, "English");
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".talvane_language_settings.json"));
}

TEST_F(SettingsStoreTest, FailureToAskForTheUserMeansSignedOut) {
  user_ = "<fails>";
  EXPECT_EQ(store_.get_current_settings_file(), dir_ / ".talvane_language_settings.json");
  store_.apply_patch({{"voice", "Deep"}});
  EXPECT_NE(read(".talvane_language_settings.json").find("\"Deep\""), std::string::npos);
}

TEST_F(SettingsStoreTest, SaveFailureKeepsTheNewValuesInMemory) {
  // The save has no directory to write into.
  std::filesystem::remove_all(dir_);  // nowhere to write
  testing::internal::CaptureStdout();
  auto settings = store_.apply_patch({{"toLanguage", "Korean"}});
  auto output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(settings.toLanguage, "Korean");
  // The in-memory record keeps the patch even though the file was not written.
  EXPECT_EQ(store_.current().toLanguage, "Korean");
  EXPECT_NE(output.find("SAVE SETTINGS STATE WARN: "), std::string::npos) << output;
}

}  // namespace
}  // namespace talvane::api
