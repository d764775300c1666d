// Against a real PulseAudio server that the test starts with its own runtime directory and start
// script, so the user's sound setup is never touched.

#include "desktop/audio/pulse_audio_platform.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "desktop/audio/audio_defaults.h"
#include "desktop/audio/virtual_microphone.h"
#include "desktop/platform/child_process.h"

namespace talvane::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The whole file as one string; used to compare the user configuration and the defaults file byte
// for byte.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs pactl against the test's server and returns its trimmed output. The exit status is not
// looked at, and a launch failure gives empty text.
std::string pactl_out(std::vector<std::string> args) {
  LaunchOptions options;
  options.program = "pactl";
  options.args = std::move(args);
  auto run = run_captured(options);
  return run ? trim(run->out) : "";
}

// Each test gets its own PulseAudio server and directories, removed again in TearDown.
class PulseAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Part of the machine's setup: without it the test fails rather than skips.
    ASSERT_EQ(access("/usr/bin/pulseaudio", X_OK), 0) << "pulseaudio is not installed";
    // Named by process ID so test processes running at the same time get separate trees.
    root_ =
        std::filesystem::temp_directory_path() / ("talvane-ui-pulse-" + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "runtime");
    std::filesystem::create_directories(root_ / "home");
    // The runtime directory is made accessible to its owner only.
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
    // Three null sinks, two of them sharing the description "Speakers" (speakers and dock), to
    // check how duplicate names are told apart. headset_mic is a remap of a monitor, so it is a
    // real source beside the monitors. The native protocol module is what pactl connects through.
    std::ofstream(root_ / "server.pa")
        << "load-module module-native-protocol-unix\n"
           "load-module module-null-sink sink_name=speakers "
           "sink_properties=device.description=Speakers\n"
           "load-module module-null-sink sink_name=headset "
           "sink_properties=device.description=Headset\n"
           "load-module module-null-sink sink_name=dock "
           "sink_properties=device.description=Speakers\n"
           "load-module module-remap-source master=headset.monitor source_name=headset_mic\n"
           "set-default-sink speakers\n"
           "set-default-source headset_mic\n";
    // These point both pactl and PulseAudioPlatform's default configuration path into the test
    // tree. Unsetting PULSE_SERVER keeps pactl from reaching any other server.
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "home" / ".config").c_str(), 1);
    unsetenv("PULSE_SERVER");

    LaunchOptions server;
    server.program = "/usr/bin/pulseaudio";
    // -n skips the system start script so only server.pa is loaded. Without daemonizing, the
    // launched PID is the server itself. An idle time of -1 keeps it running between pactl calls.
    server.args = {"-n",
                   "-F",
                   (root_ / "server.pa").string(),
                   "--daemonize=no",
                   "--exit-idle-time=-1",
                   "--use-pid-file=no",
                   "--disable-shm"};
    server.die_with_parent = true;
    auto pid = launch_process(server);
    ASSERT_TRUE(pid.ok()) << pid.error();
    server_ = *pid;
    // Polls `pactl info` up to 100 times, 100 ms apart: about 10 seconds for the server to accept
    // clients.
    for (int i = 0; i < 100; ++i) {
      LaunchOptions info;
      info.program = "pactl";
      info.args = {"info"};
      auto status = run_and_wait(info);
      if (status.ok() && *status == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "the test's PulseAudio server did not come up";
  }

  // `server_` stays -1 when launching failed or a test already stopped the server. `root_` is
  // empty if SetUp ended before naming it.
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      wait_child(server_);
    }
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  std::filesystem::path root_;
  pid_t server_ = -1;
};

TEST_F(PulseAudioTest, InstallsFindsAndRemovesTheVirtualMicrophone) {
  PulseAudioPlatform audio;
  // Derived from the XDG_CONFIG_HOME set in SetUp.
  EXPECT_EQ(audio.user_config(), root_ / "home" / ".config" / "pulse" / "default.pa");

  auto before = audio_report_text(audio);
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_THAT(*before, HasSubstr("input channels: 2"));
  EXPECT_THAT(*before, HasSubstr("output channels: 2"));
  EXPECT_TRUE(report_shows_audio_devices(*before));
  // An empty keyword means no virtual cable is found before installing.
  EXPECT_EQ(matched_virtual_cable_keyword(*before), "");
  // Named as the backend lists them: by description, two of one name told apart by their server
  // names, and no monitor sources.
  EXPECT_THAT(*before, HasSubstr("speakers (speakers):"));
  EXPECT_THAT(*before, HasSubstr("speakers (dock):"));
  EXPECT_THAT(*before, HasSubstr("headset:"));
  // No line of the lower-cased report ends in a monitor source name.
  EXPECT_THAT(*before, Not(HasSubstr(".monitor\n")));

  auto package = std::filesystem::path(TALVANE_DESKTOP_SOURCE_DIR) / "resources" / "installers" /
                 audio.installer_package_name();
  // Installing twice replaces the first copy rather than adding a second cable.
  for (int round = 0; round < 2; ++round) {
    // This platform ignores the first argument. The loop installs twice to check that the second
    // run replaces the first.
    auto installed = audio.run_installer("ignored here", package);
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(*installed, 0);
  }
  auto after = audio_report_text(audio);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(matched_virtual_cable_keyword(*after), "virtual cable");
  EXPECT_THAT(*after, HasSubstr("talvane virtual cable output:"));
  // A second copy would have to appear under a suffixed name.
  EXPECT_THAT(*after, Not(HasSubstr("talvane_cable.2")));
  auto config = read(audio.user_config());
  // The written configuration pulls in the system start script, so the server still loads its
  // usual modules next time.
  EXPECT_THAT(config, HasSubstr(".include /etc/pulse/default.pa\n"));
  EXPECT_THAT(config, HasSubstr("load-module module-remap-source master=talvane_cable.monitor"));

  ASSERT_TRUE(audio.remove_virtual_microphone().ok());
  auto removed = audio_report_text(audio);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(matched_virtual_cable_keyword(*removed), "");
  // The file held only the installer's lines, so removing the cable deletes it.
  EXPECT_FALSE(std::filesystem::exists(audio.user_config()));
}

// Lines the user wrote must survive an install and removal unchanged.
TEST_F(PulseAudioTest, KeepsTheUsersOwnConfigurationAroundTheCable) {
  PulseAudioPlatform audio;
  std::filesystem::create_directories(audio.user_config().parent_path());
  std::ofstream(audio.user_config()) << ".include /etc/pulse/default.pa\nload-module module-x\n";
  auto package = std::filesystem::path(TALVANE_DESKTOP_SOURCE_DIR) / "resources" / "installers" /
                 audio.installer_package_name();
  ASSERT_EQ(audio.run_installer("", package).value(), 0);
  ASSERT_TRUE(audio.remove_virtual_microphone().ok());
  EXPECT_EQ(read(audio.user_config()), ".include /etc/pulse/default.pa\nload-module module-x\n");
}

// The saved UIDs are sound-server names. The system output mirrors the default sink.
TEST_F(PulseAudioTest, SavesAndRestoresTheDefaultsByName) {
  PulseAudioPlatform audio;
  auto file = root_ / "defaults.json";
  ASSERT_TRUE(macos_save_audio_defaults(audio, file).ok());
  EXPECT_EQ(read(file),
            "{\"input_uid\":\"headset_mic\",\"output_uid\":\"speakers\","
            "\"system_output_uid\":\"speakers\"}");

  pactl_out({"set-default-sink", "headset"});
  // A monitor source is a valid default here, even though the platform lists no monitors as
  // devices.
  pactl_out({"set-default-source", "speakers.monitor"});
  ASSERT_TRUE(macos_restore_audio_defaults(audio, file).ok());
  EXPECT_EQ(pactl_out({"get-default-sink"}), "speakers");
  EXPECT_EQ(pactl_out({"get-default-source"}), "headset_mic");

  // A device that has gone is skipped; the others are still restored.
  std::ofstream(file) << "{\"input_uid\":\"unplugged_usb\",\"output_uid\":\"headset\"}";
  // The input named in the file does not exist, so the source stays headset_mic while the sink
  // moves to headset.
  ASSERT_TRUE(macos_restore_audio_defaults(audio, file).ok());
  EXPECT_EQ(pactl_out({"get-default-sink"}), "headset");
  EXPECT_EQ(pactl_out({"get-default-source"}), "headset_mic");
}

TEST_F(PulseAudioTest, ANoServerReportFindsNothing) {
  // The server is stopped before the platform is made. `server_` is set to -1 so TearDown does not
  // kill or wait a second time.
  kill(server_, SIGTERM);
  wait_child(server_);
  server_ = -1;
  PulseAudioPlatform audio;
  auto report = audio_report_text(audio);
  ASSERT_TRUE(report.ok());
  EXPECT_FALSE(report_shows_audio_devices(*report));
  // With no server there is no default input to read.
  EXPECT_NE(macos_default_audio_uid(audio, AudioSelector::default_input).ok(), true);
}

}  // namespace
}  // namespace talvane::desktop
