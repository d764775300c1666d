/*
 * Drives dispatch_command through a fixture that wires ShellServices to fakes: a scripted process
 * control behind a real BackendProcessManager aimed at a fake backend's port, a scripted audio
 * platform, a recording URL opener, a scripted microphone feeding a VoiceRecordingState, and an
 * exit hook that counts its calls. Each test calls commands by name with JSON arguments and checks
 * the CommandReply, either its value as exact JSON text where key order matters or its error
 * sentence. The window stays unset until a test assigns a FakeWindow, so window commands first see
 * none.
 */
#include "desktop/shell/command_table.h"

#include <gtest/gtest.h>

#include "desktop/audio/scripted_audio_platform.h"
#include "desktop/backend/fake_backend.h"
#include "desktop/platform/scripted_process_control.h"
#include "desktop/recorder/scripted_audio_input.h"
#include "desktop/shell/app_identity.h"

namespace talvane::desktop {
namespace {

// Keeps every address it is asked to open, even when set to fail, so a test can check both what
// reached the opener and the error that follows.
class RecordingOpener final : public UrlOpener {
 public:
  Status open(const std::string& url) override {
    opened.push_back(url);
    if (fail) return Error{"No such file or directory"};
    return ok_status();
  }
  std::vector<std::string> opened;
  bool fail = false;
};

// Window double whose answers are plain fields a test can change; set_inner_size only records the
// requested logical size.
class FakeWindow final : public ShellWindow {
 public:
  WindowSize inner_size() override { return size; }
  double scale_factor() override { return scale; }
  std::optional<WindowSize> monitor_work_area() override { return work_area; }
  void set_inner_size(double width, double height) override { asked.emplace_back(width, height); }

  WindowSize size{1120, 1520};
  double scale = 2;
  // A work area is present by default; resetting it makes window_current_monitor answer null.
  std::optional<WindowSize> work_area = WindowSize{2880, 1600};
  std::vector<std::pair<double, double>> asked;
};

class CommandTableTest : public ::testing::Test {
 protected:
  // manager_ is built from processes_ and backend_'s port, so both must be declared before it, as
  // they are; window, updater and restart_app are left unset.
  CommandTableTest() : manager_(processes_, config()) {
    services_.backend = &manager_;
    services_.audio = &audio_;
    services_.opener = &opener_;
    services_.recorder = &recorder_;
    services_.exit_app = [this] { ++exits_; };
  }
  BackendLaunchConfig config() {
    BackendLaunchConfig config;
    config.port = backend_.port();
    return config;
  }
  // The arguments default to JSON null, which open_external_url and window_set_inner_size refuse
  // as invalid.
  CommandReply call(std::string_view name, nlohmann::json args = nullptr) {
    return dispatch_command(services_, name, args);
  }

  testing::FakeBackend backend_;
  testing::ScriptedProcessControl processes_;
  BackendProcessManager manager_;
  testing::ScriptedAudioPlatform audio_;
  RecordingOpener opener_;
  testing::ScriptedInput microphone_;
  // recorder_ takes its input from microphone_, declared just above, so audio the test delivers
  // reaches the recording.
  VoiceRecordingState recorder_{microphone_.factory()};
  ShellServices services_;
  int exits_ = 0;
};

TEST_F(CommandTableTest, ResultsAreJsonAndFailuresPlainSentences) {
  // The fake backend is already up on the configured port, so the status reads running but not
  // managed; the exact dump also fixes the key order of the ordered JSON reply.
  auto status = call("backend_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value.dump(),
            "{\"running\":true,\"managed\":false,\"apiUrl\":\"http://127.0.0.1:" +
                std::to_string(backend_.port()) + "\",\"message\":\"Backend is running\"}");

  // With a device report naming "CABLE Output", both checks find the virtual microphone.
  audio_.reports = {{"CABLE Output", ""}};
  ::testing::internal::CaptureStdout();
  // The captured output is thrown away, so the capture only keeps these calls' printing out of the
  // test log.
  auto setup = call("audio_setup_status");
  auto installed = call("check_virtual_microphone");
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(setup.ok);
  EXPECT_EQ(setup.value.dump(),
            "{\"virtualMicrophoneInstalled\":true,\"audioDevicesAvailable\":true}");
  EXPECT_EQ(installed.value, true);

  // No audio devices at all still says devices are available; a failing report is the error.
  audio_.reports = {{"", ""}};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(call("audio_setup_status").value["audioDevicesAvailable"], true);
  // A report error becomes the error text of both audio_setup_status and check_audio_devices,
  // unchanged.
  audio_.report_error = "No such file or directory";
  auto failed = call("audio_setup_status");
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "No such file or directory");
  EXPECT_EQ(call("check_audio_devices").error, "No such file or directory");

  // With authorization set to 9, the status command answers "unknown" and the permission check
  // answers false.
  audio_.authorization = 9;
  EXPECT_EQ(call("microphone_permission_status").value, "unknown");
  EXPECT_EQ(call("plugin:macos-permissions|check_microphone_permission").value, false);
  EXPECT_EQ(call("plugin:app|version").value, kAppVersion);

  // The exit command answers null, and the exit hook has run once by the time the reply is
  // checked.
  auto exited = call("plugin:process|exit");
  EXPECT_TRUE(exited.ok);
  EXPECT_TRUE(exited.value.is_null());
  EXPECT_EQ(exits_, 1);
}

TEST_F(CommandTableTest, UnknownNamesAndBadArgumentsAreRefusedByTheChannel) {
  // An unknown name is answered as "command <name> not found", and no command runs.
  EXPECT_EQ(call("rm_rf").error, "command rm_rf not found");
  // Null, an empty object, a number for url, the wrong key and an array are each refused before
  // the opener is reached.
  struct Case {
    nlohmann::json args;
  } refused[] = {{nullptr},
                 {nlohmann::json::object()},
                 {{{"url", 5}}},
                 {{{"link", "https://x"}}},
                 {nlohmann::json::array()}};
  for (const auto& c : refused) {
    auto reply = call("open_external_url", c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_NE(reply.error.find("invalid args"), std::string::npos) << reply.error;
  }
  EXPECT_TRUE(opener_.opened.empty());
}

TEST_F(CommandTableTest, OnlyHttpAndHttpsAddressesAreOpened) {
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://talvane.app/terms", true},
      {"http://", true},
      {"mailto:a@b.c", false},
      {"ftp://files.example", false},
      {"HTTPS://example.com", false},
      {" https://x", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) {
    auto reply = call("open_external_url", {{"url", c.url}});
    EXPECT_EQ(reply.ok, c.opened) << c.url;
    if (!c.opened) {
      EXPECT_EQ(reply.error, "Only http and https URLs can be opened externally");
    }
  }
  EXPECT_EQ(opener_.opened, (std::vector<std::string>{"https://talvane.app/terms", "http://"}));
  // An opener failure is answered as "Failed to open URL: " followed by the opener's own text.
  opener_.fail = true;
  EXPECT_EQ(call("open_external_url", {{"url", "https://x"}}).error,
            "Failed to open URL: No such file or directory");
}

TEST_F(CommandTableTest, ACommandThatThrowsIsAnsweredWithItsText) {
  // The stopped backend leaves nothing answering on its port, so ensure_backend_started must spawn
  // /bin/sh. The scripted spawn throws "spawn blew up", which becomes the reply's error.
  testing::FakeBackend gone;
  gone.stop();
  BackendLaunchConfig config;
  config.port = gone.port();
  config.dev_backend = "/bin/sh";
  BackendProcessManager manager(processes_, config);
  services_.backend = &manager;
  processes_.throw_on_spawn = true;
  processes_.owner_lines = "";
  auto reply = call("ensure_backend_started");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "spawn blew up");
  // A second call then answers that the backend process state is unavailable.
  EXPECT_EQ(call("ensure_backend_started").error, "Backend process state is unavailable");
}

TEST(ContentSecurityPolicy, AllowsTheLoopbackBackendHttpsAndSecureWebsocketsOnly) {
  auto policy = content_security_policy(8790);
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src "
            "'self' data:; img-src 'self' asset: data: blob: https:; media-src 'self' data: blob: "
            "https:; connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:8790 "
            "http://localhost:8790 https: wss:; worker-src 'self' blob:; frame-src 'self' https:; "
            "object-src 'none'; base-uri 'none'; form-action 'none'");
  // Only the path from "/api/" on is checked, with the updater's placeholders left unexpanded.
  EXPECT_EQ(updater_config().endpoint.substr(updater_config().endpoint.find("/api/")),
            "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}");
}

TEST_F(CommandTableTest, WindowCommandsAnswerForTheWindowAndCheckTheirArguments) {
  // While services_.window is null, the window command answers with this sentence as its error.
  EXPECT_EQ(call("window_inner_size").error, "The window is not available");

  FakeWindow window;
  services_.window = &window;
  // Sizes come back as the window reports them, in physical pixels.
  EXPECT_EQ(call("window_inner_size").value.dump(), "{\"width\":1120,\"height\":1520}");
  EXPECT_EQ(call("window_scale_factor").value, 2.0);
  EXPECT_EQ(call("window_current_monitor").value.dump(),
            "{\"workArea\":{\"width\":2880,\"height\":1600}}");
  window.work_area.reset();
  EXPECT_TRUE(call("window_current_monitor").value.is_null());

  // A fractional logical height is passed through as given.
  EXPECT_TRUE(call("window_set_inner_size", {{"width", 560}, {"height", 700.5}}).ok);
  // A missing argument object, a missing height, a string width and a zero width are all refused,
  // so asked holds only the first request.
  const std::vector<nlohmann::json> refused = {nullptr,
                                               {{"width", 560}},
                                               {{"width", "560"}, {"height", 700}},
                                               {{"width", 0}, {"height", 1}}};
  for (const auto& args : refused) {
    auto reply = call("window_set_inner_size", args);
    EXPECT_FALSE(reply.ok) << args.dump();
    EXPECT_NE(reply.error.find("invalid args"), std::string::npos) << reply.error;
  }
  EXPECT_EQ(window.asked, (std::vector<std::pair<double, double>>{{560, 700.5}}));
}

TEST_F(CommandTableTest, RecordingCommandsAnswerNullThenTheSampleRecord) {
  // Stopping before any start is an error, not a null reply.
  EXPECT_EQ(call("stop_voice_sample_recording").error, "No voice recording is active");
  auto started = call("start_voice_sample_recording");
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_TRUE(started.value.is_null());
  // The delivered audio fixes the duration the stop reply reports.
  microphone_.deliver(36000, 0);
  auto stopped = call("stop_voice_sample_recording");
  ASSERT_TRUE(stopped.ok) << stopped.error;
  std::vector<std::string> keys;
  // The record's keys must come in this order, which the ordered JSON of the reply keeps.
  for (const auto& [key, value] : stopped.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"base64", "mimeType", "filename", "durationSeconds"}));
  EXPECT_EQ(stopped.value["mimeType"], "audio/wav");
  EXPECT_EQ(stopped.value["filename"], "personal-voice.wav");
  EXPECT_EQ(stopped.value["durationSeconds"], 0.75);
}

}  // namespace
}  // namespace talvane::desktop
