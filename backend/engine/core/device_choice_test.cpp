/*
 * Tests the construction step and the session settings against a fake device list, so the rules
 * run without audio hardware. Each test sets the fake's answers, runs the step, and checks the
 * devices chosen, the error text and the console line.
 */
#include "backend/engine/core/device_choice.h"

#include <gtest/gtest.h>

#include <optional>

namespace talvane::engine {
namespace {

// Returns whatever the test stored, so each case picks the automatic input and the virtual output,
// or leaves either empty.
class FakeDeviceChoice final : public DeviceChoice {
 public:
  std::optional<int> input;
  std::optional<int> virtual_out;

  std::optional<int> automatic_input() override { return input; }
  std::optional<int> virtual_output() override { return virtual_out; }
};

TEST(ConstructionStep, CallModeNeedsTheVirtualMicrophone) {
  FakeDeviceChoice devices;
  devices.input = 1;
  Settings settings;
  settings.app_mode = "call";
  auto status = run_construction_step(settings, devices);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Virtual microphone output device was not found.");

  // The same settings run a second time once a virtual output exists. The input filled on the
  // first, failed run stays, and only the output is filled, with its announcement on stdout.
  devices.virtual_out = 4;
  testing::internal::CaptureStdout();
  auto found = run_construction_step(settings, devices);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "AUTO OUTPUT VIRTUAL -> 4\n");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(settings.output_device, std::optional<DeviceRef>(4));
}

// Default Settings are not in "call" mode, so the output stays empty even though a virtual output
// is offered.
TEST(ConstructionStep, TestModeLeavesOutputToTheSystemDefault) {
  FakeDeviceChoice devices;
  devices.input = 1;
  devices.virtual_out = 4;
  Settings settings;
  ASSERT_TRUE(run_construction_step(settings, devices).ok());
  EXPECT_EQ(settings.input_device, std::optional<DeviceRef>(1));
  EXPECT_FALSE(settings.output_device.has_value());
}

TEST(ConstructionStep, NeverReplacesAChosenDevice) {
  FakeDeviceChoice devices;
  devices.input = 1;
  Settings settings;
  ASSERT_TRUE(run_construction_step(settings, devices).ok());
  devices.input = 7;  // the default input changed between the two runs
  settings.app_mode = "call";
  // A named output counts as chosen, so call mode keeps it and does not fail, even though the fake
  // offers no virtual output.
  settings.output_device = std::string("Headphones");
  ASSERT_TRUE(run_construction_step(settings, devices).ok());
  EXPECT_EQ(settings.input_device, std::optional<DeviceRef>(1));
  EXPECT_EQ(settings.output_device, std::optional<DeviceRef>(std::string("Headphones")));

  // A device given by name is kept just like one given by index.
  Settings named;
  named.input_device = std::string("USB Mic");
  ASSERT_TRUE(run_construction_step(named, devices).ok());
  EXPECT_EQ(named.input_device, std::optional<DeviceRef>(std::string("USB Mic")));
}

TEST(SessionSettings, CopiesDefaultsAndSharesOneRecord) {
  FakeDeviceChoice devices;
  devices.input = 2;
  Settings defaults;
  defaults.app_mode = "call";
  EXPECT_EQ(make_session_settings(defaults, devices).error(),
            "Virtual microphone output device was not found.");
  defaults.app_mode = "test";
  auto session = make_session_settings(defaults, devices);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ((*session)->input_device, std::optional<DeviceRef>(2));
  // Only the session's copy got the automatic input; the defaults passed in are unchanged.
  EXPECT_FALSE(defaults.input_device.has_value());
}

}  // namespace
}  // namespace talvane::engine
