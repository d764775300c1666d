// The real shell updating itself from the local cloud's hosted service, under a private X server:
// a page served in place of the interface drives the updater commands and reports each step to a
// listener on the backend's port. The shell under test is the update-test build, which trusts the
// local cloud's test key; the package it installs carries that same program.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/backend/backend_probe.h"
#include "desktop/backend/fake_backend.h"
#include "desktop/platform/process_control.h"
#include "desktop/shell/app_identity.h"
#include "desktop/updater/test_package.h"
#include "desktop/window/shell_exit.h"
#include "tests/support/localcloud_process.h"

namespace talvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kTrustedSeed(64, '1');  // 32 bytes of 0x11: the key the test build trusts
const std::string kOtherSeed(64, '2');

// Checks for an update, installs it (reporting the kinds of download events it saw) and, once the
// test has withdrawn the update, restarts into it.
constexpr const char* kInstallProbe = R"JS(
(async () => {
  const report = (line) =>
    fetch("http://127.0.0.1:8790/report?" + encodeURIComponent(line)).catch(() => {});
  const call = (name) => window.talvane.invoke(name);
  const kinds = [];
  window.addEventListener("talvane:update-download", (event) => {
    if (kinds.at(-1) !== event.detail.event) kinds.push(event.detail.event);
  });
  await report("boot");
  let update;
  try {
    update = await call("plugin:updater|check");
  } catch (error) {
    await report("check=err:" + error);
    return;
  }
  await report("check=" + (update ? update.version : "null"));
  if (!update) return;
  try {
    await call("plugin:updater|download_and_install");
  } catch (error) {
    await report("installed=err:" + error);
    return;
  }
  await report("installed=ok");
  await report("events=" + kinds.join(","));
  // The test withdraws the update once it has seen the install; then restart into it.
  while (await call("plugin:updater|check")) await new Promise((r) => setTimeout(r, 100));
  await call("plugin:process|restart");
})();
)JS";

// Starts an install whose download holds half-way, and meanwhile asks the shell for its version
// and for a second install.
constexpr const char* kHeldDownloadProbe = R"JS(
(async () => {
  const report = (line) =>
    fetch("http://127.0.0.1:8790/report?" + encodeURIComponent(line)).catch(() => {});
  const call = (name) =>
    window.talvane.invoke(name).then((value) => JSON.stringify(value), (error) => "err:" + error);
  let progressed;
  const progress = new Promise((resolve) => (progressed = resolve));
  window.addEventListener("talvane:update-download", (event) => {
    if (event.detail.event === "progress") progressed();
  });
  const update = await window.talvane.invoke("plugin:updater|check");
  await report("check=" + update.version);
  const install = call("plugin:updater|download_and_install");
  await progress;
  await report("version=" + (await call("plugin:app|version")));
  await report("second=" + (await call("plugin:updater|download_and_install")));
  await report("installed=" + (await install));
})();
)JS";

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::string decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UpdateEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("talvane-update-e2e-" + std::to_string(getpid()));
    fs::create_directories(root_ / "page");
    std::ofstream(root_ / "page" / "index.html")
        << "<!doctype html><html><head><script src=\"probe.js\"></script></head>"
           "<body style=\"background:#161616\"></body></html>";
    std::ofstream(root_ / "package.tar.gz", std::ios::binary) << testing::gzip(
        testing::ustar({{"talvane-ui", file_bytes(TALVANE_UI_UPDATE_TEST_BIN), '0', 0755},
                        {"bin/", "", '5', 0755},
                        {"bin/talvane-api", "#!/bin/sh\n", '0', 0755}}));
  }
  void TearDown() override {
    if (ui_ > 0) {
      kill(ui_, SIGKILL);
      wait_child(ui_);
    }
    fs::remove_all(root_);
  }

  void publish(const nlohmann::json& package) {
    cloud_.control("POST", "/hosted/options", {{"update_package", package}});
  }
  nlohmann::json package(const std::string& url = "") {
    return {{"version", "0.3.0"}, {"path", (root_ / "package.tar.gz").string()}, {"url", url}};
  }

  void start_ui(const char* probe = kInstallProbe) {
    std::ofstream(root_ / "page" / "probe.js") << probe;
    LaunchOptions options;
    options.program = TALVANE_UI_UPDATE_TEST_BIN;
    options.extra_env = {
        {"TALVANE_APP_DATA_DIR", root_.string()},
        {"TALVANE_UI_WEB_DIR", (root_ / "page").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"TALVANE_UPDATE_BASE_URL", cloud_.url("hosted")},
        {"LSAN_OPTIONS", "suppressions=" TALVANE_LSAN_SUPPRESSIONS
                         ":print_suppressions=0:fast_unwind_on_malloc=0"}};
    auto pid = launch_process(options);
    ASSERT_TRUE(pid.ok()) << pid.error();
    ui_ = *pid;
  }

  std::vector<std::string> reports() {
    std::vector<std::string> lines;
    for (const auto& request : reports_.requests()) {
      if (request.rfind("GET /report?", 0) != 0) continue;
      lines.push_back(decoded(request.substr(12, request.find(' ', 12) - 12)));
    }
    return lines;
  }
  // Waits for a report line beginning with `prefix` (the `nth` such line) and returns it.
  std::string wait_for_report(const std::string& prefix, int nth = 1) {
    std::string found;
    wait_until(
        [&] {
          int seen = 0;
          for (const auto& line : reports()) {
            if (line.rfind(prefix, 0) == 0 && ++seen == nth) found = line;
          }
          return !found.empty();
        },
        60s);
    return found;
  }

  // Waits for the shell to end and checks that it ended cleanly.
  void expect_clean_exit() {
    auto status = testing::wait_for_shell_exit(ui_);
    EXPECT_TRUE(status.has_value()) << "the shell is still running";
    EXPECT_EQ(status, 0);
    ui_ = -1;
  }

  fs::path running_program() { return fs::read_symlink("/proc/" + std::to_string(ui_) + "/exe"); }
  fs::path install_root() { return root_ / "data" / "talvane"; }

  testing::FakeBackend reports_{testing::FakeBackend::Mode::healthy, kBackendPort};
  talvane::testing::LocalCloudProcess cloud_{TALVANE_LOCALCLOUD_BIN};
  fs::path root_;
  pid_t ui_ = -1;
};

TEST_F(UpdateEndToEndTest, InstallsASignedUpdateAndRestartsIntoIt) {
  cloud_.control("POST", "/hosted/signing-key", {{"seed_hex", kTrustedSeed}});
  publish(package());
  start_ui();
  ASSERT_EQ(wait_for_report("check="), "check=0.3.0");
  ASSERT_EQ(wait_for_report("installed="), "installed=ok");
  EXPECT_EQ(wait_for_report("events="), "events=started,progress,finished");
  publish(nullptr);
  // The same process, started again, now runs the installed program.
  ASSERT_EQ(wait_for_report("boot", 2), "boot") << ::testing::PrintToString(reports());
  EXPECT_EQ(fs::canonical(running_program()),
            fs::canonical(install_root() / "versions" / "0.3.0" / "talvane-ui"));
  EXPECT_EQ(fs::read_symlink(install_root() / "current"), fs::path("versions/0.3.0"));
}

TEST_F(UpdateEndToEndTest, ForgedPackagesAreRefusedAndTheRunningVersionIsUntouched) {
  struct Case {
    const char* name;
    std::string seed;
    std::string url;  // where the package is downloaded from; empty: the signed one
    std::string error;
  } cases[] = {
      // The description signs the real package; the download brings other bytes.
      {"tampered", kTrustedSeed, "http://127.0.0.1:8790/package.tar.gz",
       "The update's signature does not match the downloaded package"},
      {"another key", kOtherSeed, "",
       "The update was signed with a key this application does not trust"},
  };
  int round = 0;
  for (const auto& c : cases) {
    cloud_.control("POST", "/hosted/signing-key", {{"seed_hex", c.seed}});
    publish(package(c.url));
    start_ui();
    const fs::path before = running_program();
    EXPECT_EQ(wait_for_report("installed=", ++round), "installed=err:" + c.error) << c.name;
    EXPECT_FALSE(fs::exists(install_root() / "current")) << c.name;
    EXPECT_EQ(running_program(), before) << c.name;
    kill(ui_, SIGTERM);
    wait_child(ui_);
    ui_ = -1;
  }
}

TEST_F(UpdateEndToEndTest, TheWindowKeepsAnsweringWhileADownloadRunsAndClosesWithoutWaitingForIt) {
  cloud_.control("POST", "/hosted/signing-key", {{"seed_hex", kTrustedSeed}});
  publish(package());
  // The package's answer sends its first bytes, then holds for ten minutes.
  cloud_.add_fault({{"prefix", "/hosted/api/desktop/package"},
                    {"kind", "stall"},
                    {"after_bytes", 100000},
                    {"ms", 600000}});
  start_ui(kHeldDownloadProbe);
  ASSERT_EQ(wait_for_report("check="), "check=0.3.0");
  EXPECT_EQ(wait_for_report("version="), std::string("version=\"") + kAppVersion + "\"");
  EXPECT_EQ(wait_for_report("second="), "second=err:An update is already being installed");
  // Closing ends the download under way instead of waiting for it.
  kill(ui_, SIGTERM);
  expect_clean_exit();
  EXPECT_FALSE(fs::exists(install_root() / "current"));
}

}  // namespace
}  // namespace talvane::desktop
