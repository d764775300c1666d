/*
 * Unit tests of the virtual microphone logic against ScriptedAudioPlatform: keyword matching,
 * device presence, authorization words, the script quoting, and the install flow. InstallTest
 * points InstallerLocations at three temporary folders and shortens every wait, so a full install,
 * including the timeout path, runs in about two seconds.
 */
#include "desktop/audio/virtual_microphone.h"

#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/audio/audio_defaults.h"
#include "desktop/audio/scripted_audio_platform.h"

namespace talvane::desktop {
namespace {

using ::testing::HasSubstr;
using testing::ScriptedAudioPlatform;

// A scratch folder removed with everything in it when the object goes away.
class TempFolder {
 public:
  TempFolder() {
    // The process ID plus a per-process counter keep folders apart, both within one run and across
    // test processes.
    path_ = std::filesystem::temp_directory_path() /
            ("talvane-ui-audio-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// The first two cases show lower-casing and order: "vb-audio" is listed before "virtual cable".
// The fourth shows the error stream is searched too. The last shows a line feed breaks "cable
// input".
TEST(VirtualMicrophone, KeywordsAreTestedInOrderOnTheLowerCasedReport) {
  struct Case {
    const char* out;
    const char* err;
    const char* keyword;
  } cases[] = {
      {"Acme Cable Output:\n  Input Channels: 2", "", "cable output"},
      {"VB-Audio Virtual Cable", "", "vb-audio"},
      {"vb cable and virtual cable", "", "vb cable"},
      {"Built-in Microphone", "warning: VIRTUAL AUDIO CABLE missing", "virtual audio cable"},
      {"Built-in Microphone", "", ""},
      {"cable\ninput", "", ""},
  };
  for (const auto& c : cases) {
    ScriptedAudioPlatform audio;
    // One report is enough; the scripted platform repeats it.
    audio.reports = {{c.out, c.err}};
    auto report = audio_report_text(audio);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(matched_virtual_cable_keyword(*report), c.keyword) << c.out;
  }
}

TEST(VirtualMicrophone, DetectionWritesOneLineAndReportsErrors) {
  ScriptedAudioPlatform audio;
  audio.reports = {{"Devices:\n    CABLE Output:\n      Input Channels: 2\n", ""}};
  ::testing::internal::CaptureStdout();
  auto found = macos_has_virtual_audio_device(audio);
  auto line = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(*found);
  // console_line ends the line with a line feed, which is why it appears in the captured output.
  EXPECT_EQ(line,
            "virtual_audio_detected virtual_audio_device_name=cable output "
            "virtual_audio_device_id=unknown virtual_audio_installed=true\n");

  // From here on, reads fail, and both functions pass the error text through unchanged.
  audio.report_error = "No such file or directory";
  EXPECT_EQ(macos_has_virtual_audio_device(audio).error(), "No such file or directory");
  EXPECT_EQ(check_audio_devices(audio).error(), "No such file or directory");
}

TEST(VirtualMicrophone, DevicePresenceNeedsChannelsEverywhere) {
  struct Case {
    const char* report;
    bool present;
  } cases[] = {
      {"mic:\n input channels: 1\nspeaker:\n output channels: 2", true},
      {"mic:\n input channels: 1\nusb:\n input channels: 0\nspeaker:\n output channels: 2", false},
      {"mic:\n input channels: 1\nspeaker:\n output channels: 0", false},
      {"speaker:\n output channels: 2", false},
      {"mic:\n input channels: 1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report_shows_audio_devices(c.report), c.present) << c.report;
  }
}

TEST(VirtualMicrophone, AuthorizationWords) {
  const char* words[] = {"notDetermined", "restricted", "denied", "authorized", "unknown"};
  // Value 4 is outside the mapped range, so it reads "unknown", the same as -1.
  for (int value = 0; value < 5; ++value) EXPECT_EQ(authorization_word(value), words[value]);
  EXPECT_EQ(authorization_word(-1), "unknown");
  ScriptedAudioPlatform audio;
  audio.open_error = "No such file or directory";
  EXPECT_EQ(open_microphone_privacy_settings(audio).error(),
            "Failed to open microphone settings: No such file or directory");
}

TEST(VirtualMicrophone, InstallerScriptQuotesThePathAsAnAppleScriptString) {
  EXPECT_EQ(installer_script_command("/tmp/a\"b\\c.pkg"),
            "do shell script \"cd / && /usr/sbin/installer -pkg \" & quoted form of "
            "\"/tmp/a\\\"b\\\\c.pkg\" & \" -target /; install_status=$?; /usr/bin/killall "
            "coreaudiod >/dev/null 2>&1 || true; /bin/sleep 1; exit $install_status\" with "
            "administrator privileges");
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    where_.resource_dir = resources_.path();
    where_.dev_folder = dev_.path();
    where_.temp_dir = temp_.path();
    where_.process_id = 77;
    // A 2 s device wait and 200 ms polls give about ten checks before the hint. A restart
    // threshold of 0 triggers the in-wait restart after one whole second.
    where_.device_wait = std::chrono::seconds(2);
    where_.restart_after_seconds = 0;
    where_.poll_step = std::chrono::milliseconds(200);
    // Device 10 is the input and 11 the output; a test moves the input to 11 and expects 10 back.
    audio_.device_table = {{10, "usb-mic"}, {11, "speakers"}};
    audio_.defaults = {{AudioSelector::default_input, 10},
                       {AudioSelector::default_output, 11},
                       {AudioSelector::default_system_output, 11}};
  }
  void put(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "package";
  }
  std::filesystem::path defaults_file() const {
    return temp_.path() / "talvane-audio-defaults-77.json";
  }

  TempFolder resources_, dev_, temp_;
  InstallerLocations where_;
  ScriptedAudioPlatform audio_;
};

// With empty folders, every path is checked and reported. Clearing `resource_dir` then makes its
// own error text come back before any search.
TEST_F(InstallTest, NoPackageAnywhere) {
  auto result = install_virtual_microphone(audio_, where_);
  EXPECT_EQ(result.error(),
            "Installer not found. Checked bundled paths: installers/VBCABLE_MAC.pkg, "
            "resources/installers/VBCABLE_MAC.pkg and dev paths under " +
                dev_.path().string());
  where_.resource_dir.clear();
  where_.resource_dir_error = "no resources";
  EXPECT_EQ(install_virtual_microphone(audio_, where_).error(), "no resources");
}

TEST_F(InstallTest, InstallsTheTemporaryCopyAndPutsTheDefaultsBack) {
  // The package is only in the development tree, so it is found on the first development path.
  put(dev_.path() / "resources" / "installers" / "VBCABLE_MAC.pkg");
  // The first report has no keyword and the second matches; it repeats, so the wait ends at its
  // first check.
  audio_.reports = {{"built-in", ""}, {"CABLE Output", ""}};
  // The driver install moves the defaults; the shell must put the user's choice back.
  audio_.on_install = [&] {
    EXPECT_TRUE(std::filesystem::exists(defaults_file()));
    audio_.defaults[AudioSelector::default_input] = 11;
  };
  ::testing::internal::CaptureStdout();
  auto result = install_virtual_microphone(audio_, where_);
  auto out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "Talvane Virtual Cable installed and ready");
  EXPECT_THAT(out, HasSubstr("Using dev installer path: " +
                             (dev_.path() / "resources/installers/VBCABLE_MAC.pkg").string()));
  auto copy = temp_.path() / "talvane-VBCABLE_MAC.pkg";
  EXPECT_TRUE(std::filesystem::exists(copy));
  ASSERT_EQ(audio_.installer_packages.size(), 1u);
  EXPECT_EQ(audio_.installer_packages[0], copy);
  EXPECT_EQ(audio_.installer_commands[0], installer_script_command(copy.string()));
  EXPECT_EQ(audio_.defaults[AudioSelector::default_input], 10u);
  EXPECT_FALSE(std::filesystem::exists(defaults_file()));
  // At least the restart that follows the install.
  EXPECT_GE(audio_.restarts, 1);
}

// Both places hold a package, and the bundled one is used. The report never matches, so the wait
// runs out its two seconds and ends with the hint.
TEST_F(InstallTest, BundledPackageWinsAndAMissingDeviceEndsWithTheSettingsHint) {
  put(resources_.path() / "resources" / "installers" / "VBCABLE_MAC.pkg");
  put(dev_.path() / "installers" / "VBCABLE_MAC.pkg");
  audio_.reports = {{"built-in", ""}};
  ::testing::internal::CaptureStdout();
  auto result = install_virtual_microphone(audio_, where_);
  auto out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(
      *result,
      "Talvane Virtual Cable installed. Open your desktop's Sound settings or try Install again if "
      "it does not "
      "appear yet");
  EXPECT_THAT(out, HasSubstr("Using bundled installer path: "));
  EXPECT_THAT(out, HasSubstr("Launching Talvane Virtual Cable installer: "));
  // One restart after the install, one more while waiting.
  EXPECT_EQ(audio_.restarts, 2);
}

// Exit status 1 fails the install. The saved defaults are removed, and the service is never
// restarted.
TEST_F(InstallTest, ACancelledInstallLeavesNoDefaultsFile) {
  put(resources_.path() / "installers" / "VBCABLE_MAC.pkg");
  audio_.installer_status = 1;
  ::testing::internal::CaptureStdout();
  auto result = install_virtual_microphone(audio_, where_);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result.error(), "Failed to install Talvane Virtual Cable.");
  EXPECT_FALSE(std::filesystem::exists(defaults_file()));
  EXPECT_EQ(audio_.restarts, 0);

  // An installer that cannot run returns its error text unchanged.
  audio_.installer_error = "No such file or directory";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(install_virtual_microphone(audio_, where_).error(), "No such file or directory");
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace talvane::desktop
