/*
 * Tests the command-line switch handling against a scripted audio platform. run() wraps the call,
 * counts how many platforms the factory made and captures the error stream. The cases check that
 * only an exact second argument starts the mode, and that a missing path fails before any platform
 * exists. They also check that save, restore and a failing set end with the expected status and
 * message.
 */
#include "desktop/shell/cli_mode.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "desktop/audio/scripted_audio_platform.h"

namespace talvane::desktop {
namespace {

using testing::ScriptedAudioPlatform;

struct Run {
  std::optional<int> status;
  std::string err;
  int platforms_made = 0;
};

// Each platform made is a copy of `audio` when one is given, so its scripted devices and failures
// carry into the call while the caller's object stays as set.
Run run(std::vector<std::string> args, ScriptedAudioPlatform* audio = nullptr) {
  Run result;
  std::ostringstream err;
  result.status = run_audio_device_cli_if_requested(
      args,
      [&]() -> std::unique_ptr<AudioPlatform> {
        ++result.platforms_made;
        auto made = std::make_unique<ScriptedAudioPlatform>();
        if (audio) *made = *audio;
        return made;
      },
      err);
  result.err = err.str();
  return result;
}

TEST(CommandLineMode, OnlyTheExactSwitchesAreTaken) {
  // Wrong case, a missing dash, or the switch in the third position all leave the mode off and
  // create no platform.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"talvane-ui"},
           {"talvane-ui", "--Talvane-Save-Default-Audio", "/tmp/x"},
           {"talvane-ui", "talvane-save-default-audio", "/tmp/x"},
           {"talvane-ui", "--verbose", "--talvane-save-default-audio", "/tmp/x"}}) {
    auto result = run(args);
    EXPECT_FALSE(result.status.has_value()) << args.back();
    EXPECT_EQ(result.platforms_made, 0);
  }
}

TEST(CommandLineMode, AMissingPathIsAnErrorLine) {
  auto save = run({"talvane-ui", "--talvane-save-default-audio"});
  EXPECT_EQ(save.status, 1);
  EXPECT_EQ(save.err, "Missing save path\n");
  auto restore = run({"talvane-ui", "--talvane-restore-default-audio"});
  EXPECT_EQ(restore.status, 1);
  EXPECT_EQ(restore.err, "Missing restore path\n");
  // Zero here shows the path is checked before the factory is called.
  EXPECT_EQ(save.platforms_made + restore.platforms_made, 0);
}

TEST(CommandLineMode, SavesAndRestoresIgnoringFurtherArguments) {
  auto path = std::filesystem::temp_directory_path() /
              ("talvane-ui-cli-" + std::to_string(getpid()) + ".json");
  ScriptedAudioPlatform audio;
  audio.device_table = {{3, "mic"}, {4, "spk"}};
  audio.defaults = {{AudioSelector::default_input, 3}, {AudioSelector::default_output, 4}};
  auto saved = run({"talvane-ui", "--talvane-save-default-audio", path.string()}, &audio);
  EXPECT_EQ(saved.status, 0);
  EXPECT_EQ(saved.err, "");
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The saved file holds the uids of the default devices, looked up from ids 3 and 4 in the device
  // table; no system output default is set, so it is null.
  EXPECT_EQ(text, "{\"input_uid\":\"mic\",\"output_uid\":\"spk\",\"system_output_uid\":null}");

  auto restored =
      run({"talvane-ui", "--talvane-restore-default-audio", path.string(), "extra"}, &audio);
  EXPECT_EQ(restored.status, 0);

  // A nonzero set status makes the restore end with status 1 and the platform's error line on the
  // error stream.
  audio.set_status = -7;
  auto failed = run({"talvane-ui", "--talvane-restore-default-audio", path.string()}, &audio);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "CoreAudio set failed for selector 1682533920: -7\n");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace talvane::desktop
