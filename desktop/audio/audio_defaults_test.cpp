/*
 * Tests for the audio-defaults file format and for save and restore against a scripted platform.
 * Each fixture test starts from four devices, one without a UID, and three current defaults. It
 * writes a temporary file that is removed after each test.
 */
#include "desktop/audio/audio_defaults.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "desktop/audio/scripted_audio_platform.h"

namespace talvane::desktop {
namespace {

using testing::ScriptedAudioPlatform;

// The process ID in the name keeps concurrent test runs from sharing a file.
std::filesystem::path temp_file(const char* name) {
  return std::filesystem::temp_directory_path() /
         (std::string("talvane-ui-") + name + "-" + std::to_string(getpid()) + ".json");
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AudioDefaultsFile, CompactKeysInOrderAndNullForNone) {
  EXPECT_EQ(serialize_audio_defaults({"in", std::nullopt, "sys"}),
            "{\"input_uid\":\"in\",\"output_uid\":null,\"system_output_uid\":\"sys\"}");
}

TEST(AudioDefaultsFile, ReadingBack) {
  auto only_output = parse_audio_defaults("{\"output_uid\":\"spk\",\"extra\":1}");
  ASSERT_TRUE(only_output.ok());
  EXPECT_FALSE(only_output->input_uid.has_value());
  EXPECT_EQ(only_output->output_uid, "spk");
  EXPECT_FALSE(only_output->system_output_uid.has_value());

  // In order: a duplicate top-level key, a non-object, truncated JSON, a number where a string is
  // required, and text that is not JSON.
  const char* bad[] = {"{\"input_uid\":\"a\",\"input_uid\":\"b\"}", "[]", "{", "{\"input_uid\":3}",
                       "nope"};
  for (const char* text : bad) EXPECT_FALSE(parse_audio_defaults(text).ok()) << text;
  // The duplicate is rejected even when the second value is null, because duplicates are caught by
  // key name, not by value.
  EXPECT_EQ(parse_audio_defaults("{\"input_uid\":\"a\",\"input_uid\":null}").error(),
            "Duplicate key \"input_uid\" in saved audio defaults");
  // A nested duplicate is not one of ours.
  EXPECT_TRUE(parse_audio_defaults("{\"x\":{\"a\":1,\"a\":2}}").ok());
}

class SaveRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Device 6 has no UID, so no saved UID can ever resolve to it.
    audio_.device_table = {{5, "usb-headset"}, {6, std::nullopt}, {7, "speakers"}, {8, "alerts"}};
    audio_.defaults = {{AudioSelector::default_input, 5},
                       {AudioSelector::default_output, 7},
                       {AudioSelector::default_system_output, 8}};
  }
  void TearDown() override { std::filesystem::remove(path_); }

  ScriptedAudioPlatform audio_;
  std::filesystem::path path_ = temp_file("defaults");
};

TEST_F(SaveRestoreTest, SavesTheThreeDefaults) {
  // A system-output default of 0 must be saved as null, while the other two keep their UIDs.
  audio_.defaults[AudioSelector::default_system_output] = 0;  // no such device
  ASSERT_TRUE(macos_save_audio_defaults(audio_, path_).ok());
  EXPECT_EQ(
      read_text(path_),
      "{\"input_uid\":\"usb-headset\",\"output_uid\":\"speakers\",\"system_output_uid\":null}");
}

TEST_F(SaveRestoreTest, ReadFailuresNameTheSelectorAndStatus) {
  // The input default reads first and succeeds, so the error names the output selector that
  // failed.
  audio_.read_status[AudioSelector::default_output] = -10851;
  EXPECT_EQ(macos_save_audio_defaults(audio_, path_).error(),
            "CoreAudio read failed for selector 1682929012: -10851");
  audio_.read_status.clear();
  // Every UID read now fails, so the first default read successfully still fails on its UID
  // lookup, and the message names the UID selector.
  audio_.uid_status = 560947818;
  EXPECT_EQ(macos_save_audio_defaults(audio_, path_).error(),
            "CoreAudio read failed for selector 1969841184: 560947818");
  // A directory that does not exist makes opening the file fail, which must give a non-empty
  // error.
  EXPECT_EQ(macos_save_audio_defaults(audio_, "/nonexistent/dir/file.json").error().empty(), false);
}

TEST_F(SaveRestoreTest, RestoreSkipsVanishedDevicesAndSetsTheRest) {
  // "gone-usb" matches no device in the table, so only output and system output may be set.
  std::ofstream(path_) << "{\"input_uid\":\"gone-usb\",\"output_uid\":\"speakers\","
                          "\"system_output_uid\":\"alerts\"}";
  audio_.defaults.clear();
  ASSERT_TRUE(macos_restore_audio_defaults(audio_, path_).ok());
  std::vector<std::pair<AudioSelector, uint32_t>> expected = {
      {AudioSelector::default_output, 7}, {AudioSelector::default_system_output, 8}};
  EXPECT_EQ(audio_.set_calls, expected);
}

TEST_F(SaveRestoreTest, RestoreFailures) {
  // Only output is saved, so each case reaches exactly one lookup and at most one set call.
  std::ofstream(path_) << "{\"output_uid\":\"speakers\"}";
  struct Case {
    int count_status, list_status, set_status;
    std::string expected;
  } cases[] = {
      {-1, 0, 0, "CoreAudio size read failed for selector 1684370979: -1"},
      {0, -2, 0, "CoreAudio vector read failed for selector 1684370979: -2"},
      {0, 0, -3, "CoreAudio set failed for selector 1682929012: -3"},
  };
  for (const auto& c : cases) {
    audio_.count_status = c.count_status;
    audio_.list_status = c.list_status;
    audio_.set_status = c.set_status;
    // Each case sets all three statuses, so a failure from one case cannot carry into the next.
    EXPECT_EQ(macos_restore_audio_defaults(audio_, path_).error(), c.expected);
  }
  // The message comes from errno after the open fails.
  EXPECT_EQ(macos_restore_audio_defaults(audio_, temp_file("missing")).error(),
            "No such file or directory");
}

}  // namespace
}  // namespace talvane::desktop
