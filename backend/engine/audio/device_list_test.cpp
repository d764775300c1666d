// The device list read in a child process, and the listing that uses it until the audio library
// is up in this process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "backend/engine/audio/device_list_process.h"
#include "backend/engine/audio/device_listing.h"
#include "backend/engine/audio/portaudio_library.h"
#include "tests/support/alsa_test_config.h"

namespace talvane::engine {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The first name contains double quotes, so JSON escaping is exercised. The default input is index
// 0 and there is no default output.
DeviceSnapshot two_devices() {
  return {{{"Built-in Mic \"front\"", 2, 0, 44100}, {"Speakers", 0, 2, 48000}}, 0, std::nullopt};
}

TEST(DeviceSnapshotJson, RoundTripsAndRefusesAnythingElse) {
  auto back = parse_device_snapshot(device_snapshot_json(two_devices()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == two_devices());
  // An empty snapshot must round-trip too: no devices and both defaults null.
  auto empty = parse_device_snapshot(device_snapshot_json({}));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(*empty == DeviceSnapshot{});

  // Each text must be refused: empty text, non-JSON noise such as a sound system prints, missing
  // defaults, a non-string name, a default index past the list, and a negative default.
  for (const char* text : {
           "",
           "ALSA lib pcm.c: unable to open slave\n",
           R"({"devices": []})",
           R"({"devices": [{"name": 3, "inputs": 1, "outputs": 0, "rate": 48000}],
               "defaultInput": null, "defaultOutput": null})",
           R"({"devices": [{"name": "Mic", "inputs": 1, "outputs": 0, "rate": 48000}],
               "defaultInput": 1, "defaultOutput": null})",
           R"({"devices": [], "defaultInput": null, "defaultOutput": -1})",
       }) {
    auto parsed = parse_device_snapshot(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_THAT(parsed.error(), HasSubstr("The device list is unreadable")) << text;
  }
}

// A stand-in for the program: a script that answers the flag as `body` says.
class FakeLister {
 public:
  // Makes a private temporary folder holding an executable shell script that exits with status 3
  // unless its first argument is the flag, and otherwise runs `body`.
  explicit FakeLister(const std::string& body) {
    char pattern[] = "/tmp/talvane-device-list-XXXXXX";
    folder_ = mkdtemp(pattern);
    std::ofstream(program()) << "#!/bin/sh\n[ \"$1\" = --list-audio-devices ] || exit 3\n"
                             << body << "\n";
    chmod(program().c_str(), 0700);
  }
  ~FakeLister() { std::filesystem::remove_all(folder_); }
  std::filesystem::path program() const { return folder_ / "talvane-api"; }

 private:
  std::filesystem::path folder_;
};

TEST(DeviceListChild, ReadsTheListItPrintsAndNamesEachFailure) {
  // The JSON is echoed inside single quotes, which the shell passes through as is since the names
  // hold none. The noise goes to the inherited standard error, not the pipe, so it must not spoil
  // the parse.
  FakeLister lists("echo '" + device_snapshot_json(two_devices()) + "'; echo noise >&2");
  auto listed = list_devices_in_child(lists.program(), 10s);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(*listed == two_devices());

  struct Case {
    std::string body;
    std::chrono::milliseconds limit;
    std::string error;
  };
  // One case per failure path: a nonzero exit, death by a signal (not a normal exit), truncated
  // JSON, and a kill at the deadline.
  for (const Case& c : std::vector<Case>{
           {"echo 'Error initializing PortAudio' >&2; exit 1", 10s, "process failed"},
           {"kill -SEGV $$", 10s, "process failed"},
           {"echo '{\"devices\": ['", 10s, "unreadable"},
           // Stuck in the sound system: given up on at the limit.
           {"exec sleep 30", 200ms, "took longer than 200 ms"},
       }) {
    FakeLister fake(c.body);
    auto failed = list_devices_in_child(fake.program(), c.limit);
    ASSERT_FALSE(failed) << c.body;
    EXPECT_THAT(failed.error(), HasSubstr(c.error)) << c.body;
  }
  // posix_spawn itself fails for a path that does not exist, which gives the "Could not start"
  // error with the path.
  auto missing = list_devices_in_child("/nonexistent/talvane-api", 10s);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("Could not start /nonexistent/talvane-api"));
}

TEST(DeviceListing, KeepsTheListMadeElsewhereUntilTheLibraryIsUpHere) {
  // An ALSA configuration with one capture device, so the list the library reads in this process
  // differs from two_devices().
  testing::AlsaTestConfig alsa(
      {{"Here Mic", testing::AlsaTestDevice::Direction::capture, {48000}, 1, {}}});
  int calls = 0;
  bool fail = false;
  DeviceListing listing([&]() -> Result<DeviceSnapshot> {
    ++calls;
    if (fail) return Error{"the child failed"};
    return two_devices();
  });

  auto first = listing.read(false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(*first == two_devices());
  EXPECT_TRUE(listing.read(false));
  EXPECT_EQ(calls, 1) << "a read without fresh uses the list kept";

  // Without a sound server's device file the devices may always have changed.
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(listing.read(true));
  fail = true;
  auto kept = listing.read(true);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "PORTAUDIO DEVICES REFRESHED\n"
            "PORTAUDIO DEVICE REFRESH ERROR: the child failed\n");
  // One call for the first read plus one for each fresh read.
  EXPECT_EQ(calls, 3);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(*kept == two_devices()) << "a failed re-read keeps the last list";

  // Up here (for a session), the library's own list: its ids are those its streams open.
  auto library = PortAudioLibrary::acquire();
  ASSERT_TRUE(library) << library.error();
  auto here = listing.read(false);
  ASSERT_TRUE(here) << here.error();
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(std::any_of(here->devices.begin(), here->devices.end(),
                          [](const AudioDevice& d) { return d.name == "Here Mic"; }));
}

}  // namespace
}  // namespace talvane::engine
