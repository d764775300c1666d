// The audio device endpoints of the real talvane-api on ALSA devices each test defines: the
// device payload with the virtual cable, the onboarding status and the microphone level probe.

#include <gmock/gmock.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "tests/support/alsa_test_config.h"
#include "tests/api/api_fixture.h"

namespace talvane::testing {
namespace {

using nlohmann::json;

const char kCableOutput[] = "CABLE Output (VB-Audio Virtual Cable)";

AlsaTestDevice capture(std::string name, std::vector<std::uint8_t> input = {},
                       std::vector<int> rates = {48000}) {
  return {std::move(name), AlsaTestDevice::Direction::capture, std::move(rates), 1,
          std::move(input)};
}
AlsaTestDevice playback(std::string name) {
  return {std::move(name), AlsaTestDevice::Direction::playback, {48000}, 2, {}};
}

// A square wave of the given amplitude, long enough for any probe.
std::vector<std::uint8_t> square_wave(std::int16_t amplitude, int frames) {
  std::vector<std::int16_t> samples(frames);
  for (int i = 0; i < frames; ++i) {
    samples[i] = (i / 24) % 2 ? amplitude : static_cast<std::int16_t>(-amplitude);
  }
  return pcm_bytes(samples);
}

class AudioDevicesApiTest : public ApiServiceTest {
 protected:
  // Starts the service on these devices only (the machine's own cards aside).
  void start_with(const std::vector<AlsaTestDevice>& devices) {
    alsa_ = std::make_unique<AlsaTestConfig>(devices);
    start({{"ALSA_CONFIG_PATH", alsa_->config_file().string()}});
    client_->set_read_timeout(30);
  }
  json get_json(const std::string& path, int expected_status = 200) {
    auto result = client_->Get(path);
    if (!result) {
      ADD_FAILURE() << "no answer to " << path;
      return nullptr;
    }
    EXPECT_EQ(result->status, expected_status) << path << ": " << result->body;
    return json::parse(result->body, nullptr, false);
  }
  static const json* entry_named(const json& list, const std::string& name) {
    for (const auto& entry : list) {
      if (entry["name"] == name) return &entry;
    }
    return nullptr;
  }
  size_t refresh_lines() {
    size_t count = 0;
    for (const auto& line : process_->lines()) count += line == "PORTAUDIO DEVICES REFRESHED";
    return count;
  }

  std::unique_ptr<AlsaTestConfig> alsa_;
};

TEST_F(AudioDevicesApiTest, TheCableIsADisabledVirtualMicrophoneAndCountsAsInstalled) {
  // Listed first, the cable's recording side is the library's default input.
  start_with({capture(kCableOutput), capture("Built-in Mic"), playback("Speakers")});

  auto payload = get_json("/api/audio/devices");
  const json* cable = entry_named(payload["microphones"], kCableOutput);
  ASSERT_TRUE(cable) << payload.dump();
  EXPECT_EQ((*cable)["isVirtual"], true);
  EXPECT_EQ((*cable)["disabled"], true);
  EXPECT_EQ((*cable)["selected"], false);
  const json* mic = entry_named(payload["microphones"], "Built-in Mic");
  ASSERT_TRUE(mic);
  EXPECT_EQ((*mic)["disabled"], false);
  EXPECT_EQ(entry_named(payload["speakers"], kCableOutput), nullptr) << "input only";
  const json* speakers = entry_named(payload["speakers"], "Speakers");
  ASSERT_TRUE(speakers);
  EXPECT_EQ(payload["virtualAudioInstalled"], true);
  EXPECT_EQ(payload["selectedInputDeviceId"], nullptr);
  EXPECT_EQ(payload["selectedOutputDeviceId"], (*speakers)["id"]);
  EXPECT_EQ(payload["hasMicrophone"], true);
  EXPECT_EQ(payload["hasSpeaker"], true);
  EXPECT_TRUE(process_->wait_for_line(
      "virtual_audio_detected virtual_audio_device_name='" + std::string(kCableOutput) +
      "' virtual_audio_device_id=" + std::to_string((*cable)["id"].get<int>()) +
      " virtual_audio_installed=True"));

  // "fresh" (the default) rebuilds the library's list; the other readers do not.
  EXPECT_EQ(refresh_lines(), 1u);
  get_json("/api/audio/devices?fresh=0");
  EXPECT_EQ(get_json("/api/onboarding/status"), (json{{"scenario", "ready"},
                                                      {"virtualAudioInstalled", true},
                                                      {"devicesReady", true},
                                                      {"hasMicrophone", true},
                                                      {"hasSpeaker", true}}));
  EXPECT_EQ(refresh_lines(), 1u);

  auto patched =
      client_->Patch("/api/audio/devices", R"({"inputDeviceId": 2})", "application/json");
  ASSERT_TRUE(patched);
  EXPECT_EQ(patched->status, 200);
  auto body = json::parse(patched->body);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["settings"]["inputDeviceId"], nullptr);
  EXPECT_EQ(body["devices"]["virtualAudioInstalled"], true);
  EXPECT_EQ(refresh_lines(), 1u);
}

TEST_F(AudioDevicesApiTest, InputLevelProbeMeasuresTheSelectedMicrophone) {
  start_with({capture("Built-in Mic", square_wave(9000, 44100 * 4), {44100}),
              capture(kCableOutput, square_wave(30000, 48000 * 4)), playback("Speakers")});

  // Listed before the library starts in the service (a child process reads it), the devices keep
  // their ids once the probe has started it here.
  auto listed = get_json("/api/audio/devices?fresh=0");
  auto level = get_json("/api/audio/input-level?seconds=0.3");
  EXPECT_EQ(level["ok"], true);
  EXPECT_EQ(level["inputDeviceId"], listed["selectedInputDeviceId"]);
  EXPECT_EQ(get_json("/api/audio/devices?fresh=0"), listed);
  EXPECT_EQ(level["inputDeviceName"], "Built-in Mic");
  EXPECT_EQ(level["sampleRate"], 44100) << "the device's own rate";
  EXPECT_EQ(level["seconds"], 0.3);
  EXPECT_EQ(level["peak"], 9000);
  EXPECT_NEAR(level["rms"].get<double>(), 9000.0, 1e-6);
  EXPECT_EQ(level["hasSignal"], true);

  // The duration is clamped; the shortest probe still measures.
  EXPECT_EQ(get_json("/api/audio/input-level?seconds=0")["seconds"], 0.25);
  get_json("/api/audio/input-level?seconds=soon", 500);
}

TEST_F(AudioDevicesApiTest, SilenceAndAMissingMicrophone) {
  start_with({capture("Quiet Mic"), playback("Speakers")});
  auto silent = get_json("/api/audio/input-level?seconds=0.25");
  EXPECT_EQ(silent["peak"], 0);
  EXPECT_EQ(silent["rms"], 0.0);
  EXPECT_EQ(silent["hasSignal"], false);

  // Only the cable records: no microphone to probe.
  start_with({capture(kCableOutput), playback("Speakers")});
  EXPECT_EQ(get_json("/api/audio/input-level", 404),
            (json{{"ok", false}, {"error", "No system microphone is available"}}));
}

}  // namespace
}  // namespace talvane::testing
