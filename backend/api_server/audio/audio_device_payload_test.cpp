/*
 * Tests the pure device-payload rules on hand-built device lists, with the platform passed as a
 * string so no audio hardware is touched. The cases cover which inputs and outputs become
 * selected, how virtual cable devices are flagged and disabled, the Windows rule that needs both
 * cable endpoints, the console lines the detection prints, the empty and onboarding payloads, the
 * probe-duration clamp and the level measure.
 */
#include "backend/api_server/audio/audio_device_payload.h"

#include <gtest/gtest.h>

namespace talvane::api {
namespace {

using engine::AudioDevice;
using engine::DeviceSnapshot;
using nlohmann::json;

// Read as name, input channels, output channels and default rate: this microphone has one input
// channel and the speakers below have two outputs, which decides the list each one lands in.
const AudioDevice kBuiltInMic{"Built-in Microphone", 1, 0, 48000};
const AudioDevice kSpeakers{"Built-in Output", 0, 2, 48000};
// The cable's "Output" side records, so it is an input device, and its "Input" side plays, so it
// is an output. Lower-cased, both names contain "vb-audio" and match kVirtualAudioKeywords.
const AudioDevice kCableOutput{"CABLE Output (VB-Audio Virtual Cable)", 2, 0, 48000};
const AudioDevice kCableInput{"CABLE Input (VB-Audio Virtual Cable)", 0, 2, 48000};

// A snapshot is the device list, then the default input index, then the default output index.
// Payload ids are these list indices: the cable is id 1 and the speakers id 2.
TEST(AudioDevicePayload, VirtualInputIsListedDisabledAndNeverSelected) {
  // The system made the cable's recording side its default input.
  DeviceSnapshot devices{{kBuiltInMic, kCableOutput, kSpeakers}, 1, 2};
  auto built = build_audio_devices_payload(devices, "macos");
  const auto& payload = built.payload;

  // The default input is virtual, so no input is selected at all, and the built-in microphone is
  // not picked in its place.
  EXPECT_EQ(payload["selectedInputDeviceId"], nullptr);
  EXPECT_EQ(payload["selectedOutputDeviceId"], 2);
  EXPECT_EQ(payload["virtualAudioInstalled"], true);
  // Both inputs stay listed in snapshot order. Only the virtual one is disabled.
  ASSERT_EQ(payload["microphones"].size(), 2u);
  EXPECT_EQ(payload["microphones"][1], (json{{"id", 1},
                                             {"name", "CABLE Output (VB-Audio Virtual Cable)"},
                                             {"isVirtual", true},
                                             {"disabled", true},
                                             {"selected", false},
                                             {"isSystemDefault", false}}));
  EXPECT_EQ(payload["microphones"][0]["disabled"], false);
  // Speaker entries carry no isSystemDefault key, unlike microphone entries.
  EXPECT_EQ(payload["speakers"], (json::array({{{"id", 2},
                                                {"name", "Built-in Output"},
                                                {"isVirtual", false},
                                                {"disabled", false},
                                                {"selected", true}}})));
  EXPECT_FALSE(payload.contains("virtualAudioDiagnostics")) << "Windows only";
  // One line per virtual entry, with Python-style True and False.
  EXPECT_EQ(built.log_lines,
            (std::vector<std::string>{"virtual_audio_detected virtual_audio_device_name='CABLE "
                                      "Output (VB-Audio Virtual Cable)' virtual_audio_device_id=1 "
                                      "virtual_audio_installed=True"}));
}

// Each row traces one selection rule. In "defaults without the channels", index 1 is the speakers
// (no input channel) and index 0 is the microphone (no output channel), so both selections are
// null. In "defaults past the list", 5 is beyond the end and -1 is negative.
TEST(AudioDevicePayload, SelectionRules) {
  struct Case {
    const char* what;
    DeviceSnapshot devices;
    json input, output;
  };
  const AudioDevice both{"USB Headset", 1, 2, 44100};
  const Case cases[] = {
      {"real defaults", {{kBuiltInMic, kSpeakers}, 0, 1}, 0, 1},
      {"no defaults", {{kBuiltInMic, kSpeakers}, std::nullopt, std::nullopt}, nullptr, nullptr},
      {"defaults past the list", {{kBuiltInMic, kSpeakers}, 5, -1}, nullptr, nullptr},
      {"defaults without the channels", {{kBuiltInMic, kSpeakers}, 1, 0}, nullptr, nullptr},
      // A virtual output may be the selected one; a virtual input never.
      {"virtual defaults", {{kCableOutput, kCableInput}, 0, 1}, nullptr, 1},
      {"one device both ways", {{both}, 0, 0}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto payload = build_audio_devices_payload(c.devices, "linux").payload;
    EXPECT_EQ(payload["selectedInputDeviceId"], c.input);
    EXPECT_EQ(payload["selectedOutputDeviceId"], c.output);
  }
  // A device with both input and output channels appears in both lists under the same id.
  auto headset = build_audio_devices_payload({{both}, 0, 0}, "linux").payload;
  EXPECT_EQ(headset["microphones"].size(), 1u);
  EXPECT_EQ(headset["speakers"].size(), 1u);
  EXPECT_EQ(headset["microphones"][0]["isSystemDefault"], true);
}

// Only the recording endpoint is present, so Windows reports the cable as not installed, yet still
// names it among the virtual inputs. deviceCount counts every device, not only the virtual ones.
TEST(AudioDevicePayload, WindowsNeedsBothCableEndpoints) {
  auto half =
      build_audio_devices_payload({{kBuiltInMic, kCableOutput}, 0, std::nullopt}, "windows");
  EXPECT_EQ(half.payload["virtualAudioInstalled"], false);
  EXPECT_EQ(half.payload["virtualInputNames"], json::array({kCableOutput.name}));
  EXPECT_EQ(half.payload["virtualOutputNames"], json::array());
  EXPECT_EQ(half.payload["virtualAudioDiagnostics"],
            (json{{"backendDetected", false}, {"deviceCount", 2}, {"platform", "windows"}}));
  ASSERT_EQ(half.log_lines.size(), 3u);
  // rfind with position 0 is a starts-with check.
  EXPECT_EQ(half.log_lines[0].rfind("windows_virtual_audio_detection ", 0), 0u);
  EXPECT_NE(half.log_lines[0].find("detection_result=False"), std::string::npos);
  EXPECT_EQ(half.log_lines[1].rfind("windows_virtual_audio_detection_mismatch ", 0), 0u);
  EXPECT_NE(half.log_lines[1].find("detection_result=partial_endpoint"), std::string::npos);
  EXPECT_NE(half.log_lines[2].find("virtual_audio_installed=False"), std::string::npos);

  // With both endpoints present there is no mismatch line: one detection line plus one line for
  // each of the two virtual entries.
  auto whole = build_audio_devices_payload({{kCableOutput, kCableInput}, 0, 1}, "windows");
  EXPECT_EQ(whole.payload["virtualAudioInstalled"], true);
  EXPECT_EQ(whole.payload["virtualOutputNames"], json::array({kCableInput.name}));
  EXPECT_EQ(whole.payload["virtualAudioDiagnostics"]["backendDetected"], true);
  EXPECT_EQ(whole.log_lines.size(), 3u) << "no mismatch line, one line per virtual entry";

  // The same half cable elsewhere counts as installed by its name alone.
  EXPECT_EQ(build_audio_devices_payload({{kCableOutput}, 0, std::nullopt}, "macos")
                .payload["virtualAudioInstalled"],
            true);
}

// Even with no virtual device, one line is printed, with an empty name and id -1.
TEST(AudioDevicePayload, NoVirtualDeviceLogsOneEmptyLine) {
  auto built = build_audio_devices_payload({{kBuiltInMic, kSpeakers}, 0, 1}, "linux");
  EXPECT_EQ(built.payload["virtualAudioInstalled"], false);
  EXPECT_EQ(built.log_lines,
            (std::vector<std::string>{"virtual_audio_detected virtual_audio_device_name='' "
                                      "virtual_audio_device_id=-1 virtual_audio_installed=False"}));
}

// Off Windows the empty payload has exactly these seven keys. Windows adds the diagnostics with a
// device count of 0.
TEST(AudioDevicePayload, EmptyPayloadAndOnboarding) {
  EXPECT_EQ(empty_audio_devices_payload("linux"), (json{{"microphones", json::array()},
                                                        {"speakers", json::array()},
                                                        {"hasMicrophone", false},
                                                        {"hasSpeaker", false},
                                                        {"virtualAudioInstalled", false},
                                                        {"selectedInputDeviceId", nullptr},
                                                        {"selectedOutputDeviceId", nullptr}}));
  EXPECT_EQ(empty_audio_devices_payload("windows")["virtualAudioDiagnostics"]["deviceCount"], 0);

  // The virtual cable's playing side counts as a speaker here, so one real microphone plus the
  // cable is enough for "ready".
  auto ready = get_onboarding_status(
      build_audio_devices_payload({{kBuiltInMic, kCableInput}, 0, 1}, "macos").payload);
  EXPECT_EQ(ready, (json{{"scenario", "ready"},
                         {"virtualAudioInstalled", true},
                         {"devicesReady", true},
                         {"hasMicrophone", true},
                         {"hasSpeaker", true}}));
  EXPECT_EQ(get_onboarding_status(empty_audio_devices_payload("linux"))["scenario"], "not_ready");
}

// Out-of-range values clamp: "10" and "inf" become 3.0, and "0" and "-4" become 0.25. Text that is
// not a number, including the empty string and "nan", gives none.
TEST(AudioDevicePayload, ProbeSecondsAreClamped) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1", 1.0},   {"10", 3.0},           {"0", 0.25},        {"-4", 0.25},         {"0.5", 0.5},
      {"inf", 3.0}, {"abc", std::nullopt}, {"", std::nullopt}, {"nan", std::nullopt}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(clamp_probe_seconds(text), expected) << text;
  }
}

// An empty buffer, even a null pointer with count 0, gives zero peak and zero rms.
TEST(AudioDevicePayload, InputLevel) {
  EXPECT_EQ(measure_input_level(nullptr, 0).peak, 0);
  EXPECT_EQ(measure_input_level(nullptr, 0).rms, 0.0);

  const std::int16_t quiet[] = {250, -250, 0, 100};
  auto silent = measure_input_level(quiet, 4);
  // A peak of exactly 250 is not above the threshold, so there is no signal.
  EXPECT_EQ(silent.peak, 250);
  EXPECT_FALSE(silent.has_signal);

  const std::int16_t loud[] = {-32768, 32767, 0, 0};
  auto level = measure_input_level(loud, 4);
  // The absolute value of -32768 does not fit in int16, so the peak is 32768 as an int. The rms
  // here is sqrt((32768² + 32767²) / 4), about 23170.
  EXPECT_EQ(level.peak, 32768);
  EXPECT_TRUE(level.has_signal);
  EXPECT_NEAR(level.rms, std::sqrt((32768.0 * 32768 + 32767.0 * 32767) / 4), 1e-9);
}

}  // namespace
}  // namespace talvane::api
