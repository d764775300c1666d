/*
 * Tests SettingsStore against a real temporary directory, with the signed-in user driven by the
 * fixture's user_ field: per-user files and reloading on a user switch, a throwing user lookup, a
 * failed save, an over-deep file, and clean-up of leftover temporary files.
 */
#include "backend/api_server/settings/settings_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace talvane::api {
namespace {

class SettingsStoreTest : public ::testing::Test {
 protected:
  // The directory name joins the process id and the test name, so tests and parallel runs never
  // share a directory.
  SettingsStoreTest()
      : dir_(std::filesystem::temp_directory_path() /
             ("talvane-settings-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        store_(dir_, [this]() -> std::optional<std::string> {
          if (user_ == "<fails>") throw std::runtime_error("account service down");
          if (user_.empty()) return std::nullopt;
          return user_;
        }) {
    // Clears anything an earlier run left under the same name.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~SettingsStoreTest() override { std::filesystem::remove_all(dir_); }

  std::string read(const std::string& name) {
    // A missing file yields an empty string, which makes the find checks fail.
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
  // The first call loads defaults for user-a, applies the patch and writes user-a's file.
  store_.apply_patch({{"toLanguage", "German"}});
  EXPECT_NE(read(".talvane_language_settings_user-a.json").find("\"German\""), std::string::npos);

  user_ = "user/b.x";  // unsafe characters never reach the file name
  EXPECT_EQ(store_.get_current_settings_file(), dir_ / ".talvane_language_settings_user_b_x.json");
  // No file exists for this user, so the switch gives the defaults and writes nothing.
  EXPECT_EQ(store_.ensure_current_user_settings_loaded().toLanguage, "English");
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".talvane_language_settings_user_b_x.json"));
  store_.apply_patch({{"toLanguage", "French"}});

  user_ = "user-a";
  // Switching back reloads user-a's file rather than keeping "French" from user_b_x in memory.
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
  // With the directory gone the write fails, yet the patch still returns and keeps the new value.
  std::filesystem::remove_all(dir_);  // nowhere to write
  testing::internal::CaptureStdout();
  auto settings = store_.apply_patch({{"toLanguage", "Korean"}});
  auto output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(settings.toLanguage, "Korean");
  EXPECT_EQ(store_.current().toLanguage, "Korean");
  EXPECT_NE(output.find("SAVE SETTINGS STATE WARN: "), std::string::npos) << output;
}

TEST_F(SettingsStoreTest, DeeplyNestedFileGivesTheDefaultsAndAWarning) {
  // 20000 nested arrays fail the depth check, so the file is rejected before parsing.
  std::ofstream(dir_ / ".talvane_language_settings.json")
      << "{\"voice\": " << std::string(20000, '[') << std::string(20000, ']') << "}";
  testing::internal::CaptureStdout();
  auto settings = store_.load_settings_state();
  auto output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(settings, TranslationSettings{});
  EXPECT_NE(output.find("LOAD SETTINGS STATE WARN: "), std::string::npos) << output;
}

TEST_F(SettingsStoreTest, LeftoverTempFilesOfDeadWritersAreRemoved) {
  auto touch = [this](const std::string& name) { std::ofstream(dir_ / name) << "{"; };
  // A pid far above pid_max belongs to nobody.
  touch(".talvane_language_settings.json.tmp-2147483000-1234");
  touch(".talvane_language_settings_user-a.json.tmp-2147483001-99");
  // This process's own pid counts as no live writer, so this file is removed too.
  touch(".talvane_language_settings.json.tmp-" + std::to_string(::getpid()) + "-5");
  // The parent process is alive while the test runs, so this file stays.
  auto live_writer = ".talvane_language_settings.json.tmp-" + std::to_string(::getppid()) + "-7";
  touch(live_writer);
  touch(".talvane_language_settings.json");
  touch("unrelated.tmp-1-2");

  // Removed: the two high-pid files and this process's own; kept: the live writer's, the settings
  // file without a marker and the unrelated name.
  EXPECT_EQ(store_.remove_leftover_temp_files(), 3);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{live_writer, ".talvane_language_settings.json",
                                         "unrelated.tmp-1-2"}));
}

}  // namespace
}  // namespace talvane::api
