/*
 * Checks present_sound_server's naming, merging and defaults, sound_server_alsa_config's exact
 * text, and how sound_server_view masks a library device snapshot down to the presented devices.
 * The sink and source helpers fill SoundServerDevice in the order name, description, is_sink,
 * is_monitor.
 */
#include "backend/engine/audio/sound_server_alsa.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/engine/audio/audio_devices.h"

namespace talvane::engine {
namespace {

using ::testing::HasSubstr;

SoundServerDevice sink(std::string name, std::string description) {
  return {std::move(name), std::move(description), true, false};
}
SoundServerDevice source(std::string name, std::string description, bool monitor = false) {
  return {std::move(name), std::move(description), false, monitor};
}

// The monitor is dropped; the two sources sharing "USB Headset" get their server names appended;
// an empty description falls back to the server name; the built-in sink joins the entry its source
// created, so that entry stays first, and the cable sink comes last.
TEST(SoundServerPresentation, NamesDevicesAsTheDesktopDoes) {
  SoundServerDevices server;
  server.devices = {
      source("alsa_input.pci", "Built-in Audio Analog Stereo"),
      source("alsa_output.pci.monitor", "Monitor of Built-in Audio Analog Stereo", true),
      source("usb_a_mic", "USB Headset"),
      source("usb_b_mic", "USB Headset"),
      source("talvane_cable_output", "Talvane Virtual Cable Output"),
      source("bare_source", ""),
      sink("alsa_output.pci", "Built-in Audio Analog Stereo"),
      sink("talvane_cable", "Talvane Virtual Cable Input"),
  };
  server.default_source = "usb_b_mic";
  server.default_sink = "alsa_output.pci";

  // PresentedDevice fields are name, sink, source, so the first entry plays into alsa_output.pci
  // and records from alsa_input.pci.
  const std::vector<PresentedDevice> expected = {
      // A card's input and output are one device with both directions.
      {"Built-in Audio Analog Stereo", "alsa_output.pci", "alsa_input.pci"},
      {"USB Headset (usb_a_mic)", std::nullopt, "usb_a_mic"},
      {"USB Headset (usb_b_mic)", std::nullopt, "usb_b_mic"},
      {"Talvane Virtual Cable Output", std::nullopt, "talvane_cable_output"},
      {"bare_source", std::nullopt, "bare_source"},
      {"Talvane Virtual Cable Input", "talvane_cable", std::nullopt},
  };
  auto presentation = present_sound_server(server);
  EXPECT_EQ(presentation.devices, expected);
  EXPECT_EQ(presentation.default_input, "USB Headset (usb_b_mic)");
  EXPECT_EQ(presentation.default_output, "Built-in Audio Analog Stereo");
}

// The default source is a monitor, which is skipped, and the default sink names no listed device,
// so neither default is set.
TEST(SoundServerPresentation, AMonitorDefaultIsNoMicrophone) {
  SoundServerDevices server;
  server.devices = {source("speakers.monitor", "Monitor of Speakers", true),
                    sink("speakers", "Speakers")};
  server.default_source = "speakers.monitor";
  server.default_sink = "gone";
  auto presentation = present_sound_server(server);
  EXPECT_EQ(presentation.default_input, std::nullopt);
  EXPECT_EQ(presentation.default_output, std::nullopt);
}

// Text follows the entries' order; embedded quotes are escaped; one-direction devices get only a
// playback or only a capture line; the unopenable PCM always closes the file.
TEST(SoundServerAlsaConfig, FixesEachDevicesDirectionsAndQuotesNames) {
  SoundServerPresentation presentation;
  presentation.devices = {{"Card \"A\"", "out", "in"},
                          {"Cable Output", std::nullopt, "cable_out"},
                          {"Cable Input", "cable", std::nullopt}};
  EXPECT_EQ(sound_server_alsa_config(presentation),
            "# The sound server's devices, written by talvane-api at every start of its audio "
            "library.\n"
            "pcm.\"Card \\\"A\\\"\" {\n  type asym\n"
            "  playback.pcm { type pulse device \"out\" }\n"
            "  capture.pcm { type pulse device \"in\" }\n}\n"
            "pcm.\"Cable Output\" {\n  type asym\n"
            "  capture.pcm { type pulse device \"cable_out\" }\n}\n"
            "pcm.\"Cable Input\" {\n  type asym\n"
            "  playback.pcm { type pulse device \"cable\" }\n}\n"
            "pcm.talvane_unopenable { type hw card 99 }\n");
}

TEST(SoundServerView, OffersOnlyTheServersDevicesWithItsDefaults) {
  DeviceSnapshot snapshot;
  // Each entry is a name followed by its input and output channel counts.
  snapshot.devices = {{"pulse", 32, 32, 44100},
                      {"default", 32, 32, 44100},
                      {"HDA Intel PCH: ALC892 Analog (hw:0,0)", 2, 2, 44100},
                      {"Speakers", 0, 2, 44100},
                      {"Headset", 1, 2, 44100}};
  snapshot.default_input = 1;
  snapshot.default_output = 1;
  SoundServerPresentation presentation;
  presentation.devices = {{"Speakers", "speakers", std::nullopt},
                          {"Headset", "headset", "headset_mic"}};
  presentation.default_input = "Headset";
  presentation.default_output = "Speakers";

  auto view = sound_server_view(snapshot, presentation);
  std::vector<std::pair<int, int>> channels;
  for (const auto& device : view.devices) {
    channels.emplace_back(device.max_input_channels, device.max_output_channels);
  }
  // The three library devices not presented drop to 0 and 0 channels; Speakers and Headset keep
  // theirs.
  EXPECT_EQ(channels, (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}, {0, 0}, {0, 2}, {1, 2}}));
  // Defaults are found by presented name, giving indices 4 and 3 instead of the snapshot's own 1
  // and 1.
  EXPECT_EQ(view.default_input, 4);
  EXPECT_EQ(view.default_output, 3);

  // A default the library does not list (it came after the last start) is no default.
  presentation.default_output = "USB Speakers";
  EXPECT_EQ(sound_server_view(snapshot, presentation).default_output, std::nullopt);
}

}  // namespace
}  // namespace talvane::engine
