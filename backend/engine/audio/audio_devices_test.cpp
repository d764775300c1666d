/*
 * Tests the device-choice rules on hand-built snapshots, so no sound hardware is needed. The
 * input, output and duplex helpers build devices at 48000 Hz with the channels given. Most tests
 * are tables of cases checked in a loop, with each case's name or value streamed into failure
 * messages. The last test checks block_peak and is_non_silent from the microphone stream.
 */
#include "backend/engine/audio/audio_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/engine/audio/mic_stream.h"

namespace talvane::engine {
namespace {

using ::testing::ElementsAreArray;

// An input-only device: capture channels and no playback channels.
AudioDevice input(std::string name, int channels = 1) {
  return {std::move(name), channels, 0, 48000};
}
AudioDevice output(std::string name, int channels = 2) {
  return {std::move(name), 0, channels, 48000};
}
AudioDevice duplex(std::string name) {
  return {std::move(name), 2, 2, 48000};
}

// The cable's capture side is named "Output" and its playback side "Input", so below kCableOutput
// is built with input() and kCableInput with output().
const char kCableOutput[] = "CABLE Output (VB-Audio Virtual Cable)";
const char kCableInput[] = "CABLE Input (VB-Audio Virtual Cable)";

TEST(VirtualDeviceName, AnyKeywordInAnyCaseMarksTheCable) {
  struct Case {
    const char* name;
    bool is_virtual;
  };
  const Case cases[] = {
      {kCableOutput, true},
      {kCableInput, true},
      {"VB-Audio Point", true},
      {"vb audio hi-fi", true},
      {"My VB-CABLE A", true},
      {"VB Cable B", true},
      {"Virtual Cable 2", true},
      {"cable input", true},
      {"MacBook Pro Microphone", false},
      {"USB Cable Mic", false},
      // Not one of the engine's words, though the device service counts it as virtual.
      {"Virtual Audio Cable", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_virtual_device_name(c.name), c.is_virtual) << c.name;
  }
}

TEST(AutomaticInput, TakesARealDefaultElseTheFirstRealInputNeverTheCable) {
  struct Case {
    const char* what;
    DeviceSnapshot snapshot;
    std::optional<int> index;
    bool is_system_default;
  };
  // In "cable default skipped" the default, device 0, is the cable's capture side and device 1
  // cannot capture, so the pick falls to device 2 with is_system_default false; a default of 7 is
  // outside a one-device list and falls to device 0.
  const Case cases[] = {
      {"real default", {{output("Speakers"), input("USB Mic"), input("Built-in")}, 2}, 2, true},
      {"cable default skipped",
       {{input(kCableOutput, 2), output(kCableInput), input("Built-in")}, 0},
       2,
       false},
      {"cable default and no other input",
       {{input(kCableOutput, 2), output("Speakers")}, 0},
       std::nullopt,
       false},
      {"no default", {{output("Speakers"), duplex("Headset")}, std::nullopt}, 1, false},
      {"default outside the list", {{input("Built-in")}, 7}, 0, false},
      {"default without input channels", {{output("Speakers"), input("Built-in")}, 0}, 1, false},
      {"no devices", {{}, std::nullopt}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto choice = choose_automatic_input(c.snapshot);
    ASSERT_EQ(choice.has_value(), c.index.has_value()) << c.what;
    if (!choice) continue;
    EXPECT_EQ(choice->index, *c.index) << c.what;
    EXPECT_EQ(choice->is_system_default, c.is_system_default) << c.what;
  }
}

TEST(SystemDefaultInput, OnlyARealInputInsideTheList) {
  struct Case {
    std::optional<int> library_default;
    std::optional<int> expected;
  };
  const DeviceSnapshot base{{input(kCableOutput), output("Speakers"), input("Built-in")}, {}};
  // In this list 0 is virtual, 1 is output-only and 2 is a real input, so only a default of 2
  // survives; 3 and -1 fail the bounds check.
  const Case cases[] = {{2, 2},
                        {0, std::nullopt},
                        {1, std::nullopt},
                        {3, std::nullopt},
                        {-1, std::nullopt},
                        {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    DeviceSnapshot snapshot = base;
    snapshot.default_input = c.library_default;
    EXPECT_EQ(system_default_input_index(snapshot), c.expected)
        << "library default " << c.library_default.value_or(-100);
  }
}

TEST(VirtualOutput, FirstCableDeviceThatCanPlay) {
  // Index 1 is virtual but input-only, and index 3 would also match, so the first virtual device
  // that can play, index 2, wins.
  EXPECT_EQ(choose_virtual_output({{output("Speakers"), input(kCableOutput), output(kCableInput),
                                    output("VB-Cable B")},
                                   {}}),
            2);
  EXPECT_EQ(choose_virtual_output({{duplex("VB-Audio Point")}, {}}), 0);
  // The speakers can play but are not virtual, and the cable's capture side is virtual but cannot
  // play, so there is no choice.
  EXPECT_EQ(choose_virtual_output({{output("Speakers"), input(kCableOutput)}, {}}), std::nullopt);
}

TEST(InputCandidates, DefaultThenPreferredThenEveryRealInputEachOnce) {
  const DeviceSnapshot snapshot{{input("USB Mic"), input(kCableOutput), output("Speakers"),
                                 input("Built-in"), duplex("Headset")},
                                3};
  struct Case {
    const char* what;
    std::optional<DeviceRef> preferred;
    std::optional<int> library_default;
    std::vector<int> expected;
  };
  // The real inputs here are 0, 3 and 4. For example, preferred 4 with default 3 gives 3, then 4,
  // then the remaining real inputs in list order, which is just 0, because 3 and 4 are not
  // repeated.
  const Case cases[] = {
      {"preferred real input", DeviceRef{4}, 3, {3, 4, 0}},
      {"preferred is the default", DeviceRef{3}, 3, {3, 0, 4}},
      {"preferred virtual", DeviceRef{1}, 3, {3, 0, 4}},
      {"preferred output only", DeviceRef{2}, 3, {3, 0, 4}},
      {"preferred outside the list", DeviceRef{9}, 3, {3, 0, 4}},
      {"preferred by name is not an id", DeviceRef{std::string("Headset")}, 3, {3, 0, 4}},
      {"no preferred, virtual default", std::nullopt, 1, {0, 3, 4}},
      {"no default", DeviceRef{4}, std::nullopt, {4, 0, 3}},
  };
  for (const auto& c : cases) {
    DeviceSnapshot s = snapshot;
    s.default_input = c.library_default;
    EXPECT_THAT(input_device_candidates(s, c.preferred), ElementsAreArray(c.expected)) << c.what;
  }
  // The only input is virtual, so even with id 0 both preferred and default the list is empty.
  EXPECT_TRUE(input_device_candidates({{input(kCableOutput), output("Speakers")}, 0}, DeviceRef{0})
                  .empty());
}

TEST(ResolveInputDevice, ExactNameThenAUniquePartOfOne) {
  const DeviceSnapshot snapshot{
      {input("USB Mic"), input("USB Mic Pro"), output("USB Speakers"), input("Built-in Mic")}, {}};
  struct Case {
    DeviceRef device;
    std::optional<int> index;
    const char* error;
  };
  // "USB Speakers" is output-only, so "Speakers" matches no input; "Mic" is part of three input
  // names; the lower-case "pro" matches only "USB Mic Pro".
  const Case cases[] = {
      {DeviceRef{7}, 7, ""},  // an id as it stands; the library judges it
      {DeviceRef{std::string("USB Mic")}, 0, ""},
      {DeviceRef{std::string("pro")}, 1, ""},
      {DeviceRef{std::string("built-in")}, 3, ""},
      {DeviceRef{std::string("Speakers")}, std::nullopt, "No input device matching 'Speakers'"},
      {DeviceRef{std::string("Mic")}, std::nullopt, "Multiple input devices found for 'Mic'"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_input_device(snapshot, c.device);
    ASSERT_EQ(resolved.ok(), c.index.has_value()) << device_ref_text(c.device);
    if (resolved) {
      EXPECT_EQ(*resolved, *c.index);
    } else {
      EXPECT_EQ(resolved.error(), c.error);
    }
  }
}

TEST(BlockLevel, PeakIsTheLargestMagnitudeAndOnlyAboveTheThresholdCounts) {
  struct Case {
    std::vector<std::int16_t> samples;
    int peak;
    bool non_silent;
  };
  // The peak is the largest absolute sample, and the threshold of 250 must be exceeded, so 250 is
  // silent and 251 is not; -32768 gives 32768, which fits an int but not an int16.
  const Case cases[] = {
      {{}, 0, false},
      {{0, 0, 0}, 0, false},
      {{12, -250, 100}, 250, false},
      {{12, 251, 100}, 251, true},
      {{-251, 0}, 251, true},
      {{-32768, 32767}, 32768, true},
  };
  for (const auto& c : cases) {
    int peak = block_peak(c.samples.data(), c.samples.size());
    EXPECT_EQ(peak, c.peak);
    EXPECT_EQ(is_non_silent(peak, 250), c.non_silent) << "peak " << peak;
  }
}

}  // namespace
}  // namespace talvane::engine
