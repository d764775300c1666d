// The real talvane-ui under a private X server: its window, its page, the command channel from
// the page, and the backend child's end when the shell ends. Run through run_smoke_test.sh, in a
// network namespace of its own, so the backend's fixed port belongs to this test alone.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <regex>

#include "desktop/backend/backend_probe.h"
#include "desktop/backend/fake_backend.h"
#include "desktop/platform/process_control.h"
#include "desktop/shell/app_identity.h"
#include "desktop/window/shell_exit.h"
#include "desktop/window/x_display.h"

namespace talvane::desktop {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::Shot;
using testing::XDisplay;
using Window = unsigned long;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

bool alive(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  char state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

// The local cloud offline, as scripts/run starts it, on a port of its own; its output in a file.
class OfflineCloud {
 public:
  explicit OfflineCloud(const std::filesystem::path& folder) : log_(folder / "localcloud.log") {
    LaunchOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "exec \"$0\" --port 0 --offline --state \"$1\" >\"$2\" 2>&1",
                    TALVANE_LOCALCLOUD_BIN, (folder / "cloud").string(), log_.string()};
    auto pid = launch_process(options);
    if (pid.ok()) pid_ = *pid;
  }
  ~OfflineCloud() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_child(pid_);
    }
  }

  // Waits for "LOCALCLOUD ready" and reads the base URL and the offline user.
  bool ready() {
    return wait_until(
        [&] {
          std::ifstream in(log_);
          std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          std::smatch url, user;
          static const std::regex url_line(R"(LOCALCLOUD control (http://[0-9.:]+)/control)");
          static const std::regex user_line(R"(LOCALCLOUD offline user (\S+) password (\S+))");
          if (text.find("LOCALCLOUD ready") == std::string::npos ||
              !std::regex_search(text, url, url_line) || !std::regex_search(text, user, user_line))
            return false;
          base_url = url[1];
          email = user[1];
          password = user[2];
          return true;
        },
        60s);
  }

  nlohmann::json control(const std::string& path) {
    httplib::Client client(base_url);
    auto answer = client.Get(("/control" + path).c_str());
    return answer && answer->status == 200 ? nlohmann::json::parse(answer->body) : nlohmann::json();
  }

  // What points talvane-ui (and the backend it starts) at this cloud, as scripts/run sets it.
  std::vector<std::pair<std::string, std::string>> environment() {
    auto options = control("/accounts/options");
    if (!options.is_object()) return {};
    return {{"SUPABASE_URL", base_url + "/supabase"},
            {"SUPABASE_ANON_KEY", options["anon_key"].get<std::string>()},
            {"SUPABASE_SERVICE_ROLE_KEY", options["service_role_key"].get<std::string>()},
            {"HOSTED_API_URL", base_url + "/hosted"},
            {"PUBLIC_APP_URL", base_url + "/hosted"},
            {"TALVANE_WEB_SITE_URL", base_url + "/site"},
            {"DEEPGRAM_API_URL", "ws://" + base_url.substr(7) + "/deepgram"},
            {"OPENAI_BASE_URL", base_url + "/openai/v1"},
            {"CARTESIA_API_URL", base_url + "/cartesia"},
            {"ELEVENLABS_API_URL", base_url + "/elevenlabs"}};
  }

  // Requests the account service received whose path starts with `prefix`.
  size_t requests(const std::string& prefix) {
    auto log = control("/requests?prefix=" + prefix);
    return log.is_array() ? log.size() : 0;
  }

  std::string base_url, email, password;

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

class WindowSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.open()) << "no X display";
    root_ =
        std::filesystem::temp_directory_path() / ("talvane-ui-smoke-" + std::to_string(getpid()));
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    if (ui_ > 0 && alive(ui_)) {
      kill(ui_, SIGKILL);
      wait_child(ui_);
    }
    std::filesystem::remove_all(root_);
  }

  void start_ui(std::vector<std::pair<std::string, std::string>> env = {}) {
    LaunchOptions options;
    options.program = TALVANE_UI_BIN;
    // In the sanitizer build the GUI libraries' own lifetime allocations are not ours to report.
    // The web view keeps its storage (the sign-in among it) under the XDG folders: one per run.
    // The leak suppressions name functions inside the GUI libraries, which only full stacks show:
    // the fast unwinder stops at the first library frame (Debian builds them without frame
    // pointers).
    options.extra_env = {
        {"TALVANE_APP_DATA_DIR", root_.string()},
        // No user-level install of this machine's user takes over from the program under test.
        {"XDG_DATA_HOME", (root_ / "xdg-data").string()},
        {"XDG_CACHE_HOME", (root_ / "xdg-cache").string()},
        {"LSAN_OPTIONS", "suppressions=" TALVANE_LSAN_SUPPRESSIONS
                         ":print_suppressions=0:fast_unwind_on_malloc=0"}};
    for (auto& entry : env) options.extra_env.push_back(entry);
    auto pid = launch_process(options);
    ASSERT_TRUE(pid.ok()) << pid.error();
    ui_ = *pid;
    ASSERT_TRUE(wait_until([&] { return (window_ = display_.find("Talvane")) != 0; }, 20s))
        << "the window did not appear";
  }

  // Starts the window on a page of its own that runs `script` instead of the interface.
  void start_ui_on_probe_page(const std::string& script) {
    auto page = root_ / "page";
    std::filesystem::create_directories(page);
    std::ofstream(page / "index.html")
        << "<!doctype html><html><head><script src=\"probe.js\"></script></head>"
           "<body style=\"background:#161616;color:#fff\"><h1>probe</h1></body></html>";
    std::ofstream(page / "probe.js") << script;
    start_ui({{"TALVANE_UI_WEB_DIR", page.string()}});
  }

  // The backend process listening on the port, started by the shell.
  pid_t wait_for_own_backend() {
    pid_t backend = -1;
    wait_until(
        [&] {
          if (!backend_health_ok()) return false;
          auto owners = processes_.port_owner_lines(kBackendPort);
          if (!owners || owners->empty()) return false;
          backend = std::stoi(*owners);
          return true;
        },
        20s);
    return backend;
  }

  // Waits for the shell to end and checks that it ended cleanly.
  void expect_clean_exit() {
    auto status = testing::wait_for_shell_exit(ui_);
    EXPECT_TRUE(status.has_value()) << "the shell is still running";
    EXPECT_EQ(status, 0);
    ui_ = -1;
  }

  void expect_ui_exits_with_backend(pid_t backend) {
    expect_clean_exit();
    EXPECT_TRUE(wait_until([&] { return !alive(backend); }, 3s)) << "backend still running";
    EXPECT_FALSE(backend_health_ok());
  }

  // Starts the window against the cloud and signs in by keyboard with its offline user, as a
  // person would; ends on the main layout with the first-run guide over it. The sign-in screen
  // is saved to `sign_in_shot` when one is named.
  void sign_in(OfflineCloud& cloud, const std::string& sign_in_shot = "") {
    auto environment = cloud.environment();
    ASSERT_FALSE(environment.empty()) << "no account service keys from the local cloud";
    start_ui(environment);
    // The sign-in screen is the one with the red "Sign in" button; the field under focus first
    // is the e-mail.
    Shot shot;
    ASSERT_TRUE(wait_until(
        [&] {
          shot = display_.screenshot(window_, 0);
          return shot.primary_red > 1000 && page_painted();
        },
        30s))
        << "no sign-in screen; colours: " << shot.colours;
    if (!sign_in_shot.empty()) {
      EXPECT_TRUE(display_.save_png(window_, sign_in_shot));
    }

    const auto grants_before = cloud.requests("/supabase/auth/v1/token");
    ASSERT_TRUE(display_.type_text(window_, cloud.email));
    ASSERT_TRUE(display_.press_key(window_, "Tab"));  // "Forgot password?"
    ASSERT_TRUE(display_.press_key(window_, "Tab"));
    ASSERT_TRUE(display_.type_text(window_, cloud.password));
    ASSERT_TRUE(display_.press_key(window_, "Return"));

    ASSERT_TRUE(
        wait_until([&] { return cloud.requests("/supabase/auth/v1/token") > grants_before; }, 20s))
        << "the page never asked the account service to sign in";
    // Signed in and the app state loaded: the backend read the user's account state, and a first
    // sign-in opens the first-run guide over the main layout (its backdrop dims the page; its one
    // button is the primary red).
    ASSERT_TRUE(wait_until(
        [&] {
          shot = display_.screenshot(window_, 0);
          return cloud.requests("/supabase/rest/v1/rpc/account_state_for_user") > 0 &&
                 display_.pixel(window_, 4, 40) != 0x111111 && shot.primary_red > 0;
        },
        30s))
        << "no main layout with its first-run guide; red pixels: " << shot.primary_red;
  }

  // The guide leaves the focus on the page; Tab reaches its one primary button, which stays under
  // the focus from page to page: Return four times for "Next", once for "Got it". Were the focus
  // to reach the header behind the guide, Return would open the usage guide under it instead.
  void walk_guide() {
    ASSERT_TRUE(display_.press_key(window_, "Tab"));
    for (int page = 0; page < 5; ++page) ASSERT_TRUE(display_.press_key(window_, "Return"));
    Shot shot;
    ASSERT_TRUE(wait_until(
        [&] {
          shot = display_.screenshot(window_, 0);
          return display_.pixel(window_, 4, 40) == 0x111111 && shot.primary_red_top_left > 0;
        },
        30s))
        << "the first-run guide is still open";
  }

  // The page covers the window below the menu bar: its dark background shows at the left edge
  // near the top and at the bottom (a region GTK has not handed to the page yet is light).
  bool page_painted() {
    auto [width, height] = display_.size(window_);
    return width > 0 && display_.pixel(window_, 4, 40) == 0x111111 &&
           display_.pixel(window_, 4, 70) == 0x111111 &&
           display_.pixel(window_, 4, height - 4) == 0x111111;
  }

  // The page's height: the window's, less the menu bar above the page's dark background.
  int page_height() {
    auto [width, height] = display_.size(window_);
    for (int y = 0; y < height; ++y) {
      if (display_.pixel(window_, 4, y) == 0x111111) return height - y;
    }
    return 0;
  }

  // What a probe page sent as "GET /smoke-report?<lines>" to the stand-in on the backend's port,
  // decoded; empty when it sent nothing within 20 s.
  static std::string page_report(testing::FakeBackend& reporter) {
    std::string report;
    wait_until(
        [&] {
          for (const auto& request : reporter.requests()) {
            if (request.rfind("GET /smoke-report?", 0) == 0) report = request;
          }
          return !report.empty();
        },
        20s);
    if (report.empty()) return "";
    auto query = report.substr(18, report.find(' ', 18) - 18);
    std::string decoded;
    for (size_t i = 0; i < query.size(); ++i) {
      if (query[i] == '%' && i + 2 < query.size()) {
        decoded += static_cast<char>(std::stoi(query.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += query[i];
      }
    }
    return decoded;
  }

  XDisplay display_;
  LinuxProcessControl processes_;
  std::filesystem::path root_;
  pid_t ui_ = -1;
  Window window_ = 0;
};

TEST_F(WindowSmokeTest, ShowsThePageStartsTheBackendAndStopsItOnSigterm) {
  start_ui();
  auto [width, height] = display_.size(window_);
  EXPECT_EQ(width, 560);
  EXPECT_TRUE(wait_until([&] { return page_painted(); }, 10s));
  EXPECT_EQ(page_height(), 760) << "window height " << height;

  pid_t backend = wait_for_own_backend();
  ASSERT_GT(backend, 0) << "the page did not bring the backend up";
  EXPECT_EQ(parent_of(backend), ui_);

  Shot shot;
  EXPECT_TRUE(wait_until(
      [&] {
        shot = display_.screenshot(window_, 60);
        return shot.has_background && shot.colours > 2;
      },
      10s))
      << "colours: " << shot.colours;

  kill(ui_, SIGTERM);
  expect_ui_exits_with_backend(backend);
}

TEST_F(WindowSmokeTest, ClosingTheWindowStopsTheBackend) {
  start_ui();
  pid_t backend = wait_for_own_backend();
  ASSERT_GT(backend, 0);
  display_.close_window(window_);
  expect_ui_exits_with_backend(backend);
}

TEST_F(WindowSmokeTest, PageCommandsResolveAndRejectAndAForeignBackendIsOnlyAskedToStop) {
  testing::FakeBackend foreign(testing::FakeBackend::Mode::healthy, kBackendPort);
  start_ui_on_probe_page(R"JS(
(async () => {
  const lines = [];
  const call = async (label, name, args) => {
    try {
      lines.push(label + "=ok:" + JSON.stringify(await window.talvane.invoke(name, args)));
    } catch (error) {
      lines.push(label + "=err(" + typeof error + "):" + error);
    }
  };
  await call("status", "backend_status");
  await call("version", "plugin:app|version");
  await call("nourl", "open_external_url");
  await call("mail", "open_external_url", { url: "mailto:x@y.z" });
  await call("bogus", "no_such_command");
  fetch("http://127.0.0.1:8790/smoke-report?" + encodeURIComponent(lines.join("\n"))).catch(() => {});
})();
)JS");

  const std::string decoded = page_report(foreign);
  ASSERT_FALSE(decoded.empty()) << "the page never reported";
  EXPECT_THAT(decoded, HasSubstr("status=ok:{\"running\":true,\"managed\":false,\"apiUrl\":"
                                 "\"http://127.0.0.1:8790\",\"message\":\"Backend is running\"}"));
  EXPECT_THAT(decoded, HasSubstr(std::string("version=ok:\"") + kAppVersion + "\""));
  EXPECT_THAT(decoded, HasSubstr("nourl=err(string):invalid args `url` for command"));
  EXPECT_THAT(decoded,
              HasSubstr("mail=err(string):Only http and https URLs can be opened externally"));
  EXPECT_THAT(decoded, HasSubstr("bogus=err(string):command no_such_command not found"));

  display_.close_window(window_);
  expect_clean_exit();
  bool asked = false;
  for (const auto& request : foreign.requests()) {
    asked |= request == session_stop_request(kBackendPort);
  }
  EXPECT_TRUE(asked);
  EXPECT_TRUE(backend_health_ok());  // still there, still answering
}

// Signs in as a person would, by keyboard, with the offline user that scripts/run prints, walks
// the first-run guide by keyboard and reaches the bare main layout; the screens are saved as PNG
// files for a person to look at.
TEST_F(WindowSmokeTest, SignsInWithTheOfflineUserAndReachesTheMainLayout) {
  OfflineCloud cloud(root_);
  ASSERT_TRUE(cloud.ready()) << "the local cloud did not start";
  std::filesystem::create_directories(TALVANE_SMOKE_SHOT_DIR);
  const std::string shots = TALVANE_SMOKE_SHOT_DIR;
  sign_in(cloud, shots + "/sign-in.png");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(display_.save_png(window_, shots + "/onboarding-guide.png"));
  walk_guide();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(display_.save_png(window_, shots + "/main-layout.png"));
  // Fitting the window to the sign-in screens never shrinks the page.
  EXPECT_EQ(page_height(), 760);

  display_.close_window(window_);
  expect_clean_exit();
}

// --- The real window on a sound server: run through run_sound_window_test.sh, which starts a
// private PulseAudio server whose default microphone hears what is played into its "voice" sink.

// Runs a shell command line to its end: its output, or nothing when it failed.
std::optional<std::string> shell(const std::string& line) {
  LaunchOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", line};
  auto run = run_captured(options);
  if (!run.ok() || run->exit_status != 0) return std::nullopt;
  return run->out;
}

size_t line_count(const std::optional<std::string>& text) {
  return text ? static_cast<size_t>(std::count(text->begin(), text->end(), '\n')) : 0;
}

// How much of a recording (16-bit mono at 16 kHz) sounds, in seconds: its 10 ms stretches whose
// peak is above 1% of full scale.
double sounding_seconds(const std::filesystem::path& raw) {
  std::ifstream in(raw, std::ios::binary);
  std::array<int16_t, 160> block{};
  int sounding = 0;
  while (in.read(reinterpret_cast<char*>(block.data()), sizeof block)) {
    int peak = 0;
    for (int16_t sample : block) peak = std::max(peak, std::abs(static_cast<int>(sample)));
    if (peak > 327) ++sounding;
  }
  return sounding / 100.0;
}

// parecord in the background, ended with the test.
class Recording {
 public:
  Recording(const std::string& source, const std::filesystem::path& raw) {
    LaunchOptions options;
    options.program = "/bin/sh";
    options.args = {"-c",
                    "exec parecord --raw --format=s16le --rate=16000 --channels=1 -d \"$0\" \"$1\"",
                    source, raw.string()};
    auto pid = launch_process(options);
    if (pid.ok()) pid_ = *pid;
  }
  ~Recording() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    wait_child(pid_);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Installs the virtual cable from the window's alert, presses Broadcast and confirms; the demo
// sentence said into the microphone comes out of the cable's recording side as speech.
TEST_F(WindowSmokeTest, BroadcastsIntoTheCableInstalledFromTheAlertOnASoundServer) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through run_sound_window_test.sh";
  const auto utterance = root_ / "utterance.wav";
  ASSERT_TRUE(shell("flite -voice slt -t 'Good morning. The weather is very nice today.' -o '" +
                    utterance.string() + "'"))
      << "flite";
  OfflineCloud cloud(root_);
  ASSERT_TRUE(cloud.ready()) << "the local cloud did not start";
  // The user chose English to Spanish before, the pair the offline engines translate: the
  // backend's settings file for that user in the app data folder.
  std::string user_id;
  for (const auto& user : cloud.control("/accounts/users")) {
    if (user.is_object() && user.value("email", "") == cloud.email) user_id = user.value("id", "");
  }
  ASSERT_FALSE(user_id.empty()) << cloud.control("/accounts/users").dump();
  std::ofstream(root_ / (".talvane_language_settings_" + user_id + ".json"))
      << R"({"fromLanguage": "English", "toLanguage": "Spanish"})";
  sign_in(cloud);
  if (HasFatalFailure()) return;
  walk_guide();
  if (HasFatalFailure()) return;

  // From the top of the page: the logo, the two header buttons, then the alert's "Install
  // Talvane Virtual Cable".
  for (int press = 0; press < 4; ++press) ASSERT_TRUE(display_.press_key(window_, "Tab"));
  ASSERT_TRUE(display_.press_key(window_, "Return"));
  EXPECT_TRUE(wait_until(
      [] { return shell("pactl list short sinks | grep -q talvane_cable").has_value(); }, 20s))
      << "the cable was not installed";
  // The page sees it: the alert goes and Broadcast turns the primary red.
  constexpr unsigned long kPrimaryRed = 0xe7142d;
  std::optional<std::pair<int, int>> broadcast;
  std::filesystem::create_directories(TALVANE_SMOKE_SHOT_DIR);
  const std::string shots = TALVANE_SMOKE_SHOT_DIR;
  if (!wait_until(
          [&] {
            return (broadcast = display_.centre_of(window_, kPrimaryRed, 300, 5000)).has_value();
          },
          20s)) {
    display_.save_png(window_, shots + "/sound-server-failure.png");
    FAIL() << "Broadcast did not become available after the install";
  }
  EXPECT_TRUE(display_.save_png(window_, shots + "/cable-installed.png"));

  // The confirmation takes the focus onto its "Don't show me again"; then "Cancel" and "Confirm
  // and start".
  ASSERT_TRUE(display_.click(window_, broadcast->first, broadcast->second));
  ASSERT_TRUE(wait_until([&] { return display_.pixel(window_, 4, 40) != 0x111111; }, 10s))
      << "no confirmation";
  ASSERT_TRUE(display_.press_key(window_, "Tab"));
  ASSERT_TRUE(display_.press_key(window_, "Tab"));
  ASSERT_TRUE(display_.press_key(window_, "Return"));
  // Recording streams of programs (the server's own remapped sources record their masters too).
  auto recording_streams = [] {
    return line_count(shell("pactl list short source-outputs | grep protocol-native || true"));
  };
  if (!wait_until([&] { return recording_streams() == 1; }, 20s)) {
    display_.save_png(window_, shots + "/sound-server-failure.png");
    FAIL() << "the session did not open the microphone: "
           << shell("pactl list short source-outputs").value_or("");
  }

  auto raw = root_ / "cable.raw";
  Recording recording("talvane_cable_output", raw);
  ASSERT_TRUE(recording.started());
  ASSERT_TRUE(wait_until([&] { return recording_streams() == 2; }, 10s)) << "parecord";
  ASSERT_TRUE(shell("paplay -d voice '" + utterance.string() + "'")) << "paplay";
  EXPECT_TRUE(wait_until([&] { return sounding_seconds(raw) >= 1.0; }, 60s))
      << "the cable carried " << sounding_seconds(raw) << " s of sound";
  EXPECT_TRUE(display_.save_png(window_, shots + "/broadcast-running.png"));

  display_.close_window(window_);
  expect_clean_exit();
}

// The page's own capture: its microphone alone is granted to the application's page, without a
// prompt; the other permissions it might ask for are denied.
TEST_F(WindowSmokeTest, ThePageMayCaptureTheMicrophoneAndNothingElseOnASoundServer) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through run_sound_window_test.sh";
  testing::FakeBackend reporter(testing::FakeBackend::Mode::healthy, kBackendPort);
  start_ui_on_probe_page(R"JS(
(async () => {
  const lines = [];
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const tracks = stream.getAudioTracks();
    lines.push("microphone=" + tracks.length + ":" + tracks[0].readyState);
    stream.getTracks().forEach((track) => track.stop());
  } catch (error) {
    lines.push("microphone=" + error.name);
  }
  const where = await new Promise((resolve) =>
    navigator.geolocation.getCurrentPosition(() => resolve("given"), (error) => resolve(error.code)));
  lines.push("geolocation=" + where);
  lines.push("notifications=" + (await Notification.requestPermission()));
  fetch("http://127.0.0.1:8790/smoke-report?" + encodeURIComponent(lines.join("\n"))).catch(() => {});
})();
)JS");

  const std::string decoded = page_report(reporter);
  ASSERT_FALSE(decoded.empty()) << "the page never reported";
  EXPECT_THAT(decoded, HasSubstr("microphone=1:live"));
  EXPECT_THAT(decoded, HasSubstr("geolocation=1"));  // PERMISSION_DENIED
  EXPECT_THAT(decoded, HasSubstr("notifications=denied"));

  display_.close_window(window_);
  expect_clean_exit();
}

}  // namespace
}  // namespace talvane::desktop
