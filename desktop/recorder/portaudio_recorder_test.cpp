// The recorder on real PortAudio, capturing from ALSA devices this test defines: the test's
// device is named "default", which is what PortAudio takes as the system's default input.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <thread>

#include "desktop/recorder/portaudio_input.h"
#include "desktop/recorder/voice_recorder.h"
#include "desktop/shell/base64.h"
#include "tests/support/alsa_test_config.h"

namespace talvane::desktop {
namespace {

using talvane::testing::AlsaTestConfig;
using talvane::testing::AlsaTestDevice;
using namespace std::chrono_literals;

// Passes everything through to PortAudio and counts the frames it delivers, so a test can stop
// once enough audio was captured.
class CountingHost final : public AudioInputHost {
 public:
  struct Count {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t frames = 0;
  };
  explicit CountingHost(Count& count) : count_(count) {}
  bool has_default_input() override { return inner_->has_default_input(); }
  Result<InputConfig> default_input_config() override {
    auto config = inner_->default_input_config();
    if (config) channels_ = config->channels;
    return config;
  }
  Result<std::unique_ptr<InputStream>> open_default_input(const InputConfig& config,
                                                          InputDataCallback on_data) override {
    return inner_->open_default_input(config, [this, on_data](const void* data, std::size_t n) {
      on_data(data, n);
      std::lock_guard lock(count_.mutex);
      count_.frames += n / static_cast<std::size_t>(channels_);
      count_.changed.notify_all();
    });
  }

 private:
  std::unique_ptr<AudioInputHost> inner_ = make_portaudio_input_host();
  Count& count_;
  int channels_ = 1;
};

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

std::vector<std::int16_t> wav_samples(const NativeVoiceSample& sample) {
  auto wav = base64_decode(sample.base64);
  EXPECT_TRUE(wav);
  std::vector<std::int16_t> out;
  for (std::size_t i = 44; wav && i + 1 < wav->size(); i += 2) {
    out.push_back(static_cast<std::int16_t>(static_cast<unsigned char>((*wav)[i]) |
                                            static_cast<unsigned char>((*wav)[i + 1]) << 8));
  }
  return out;
}

TEST(PortAudioRecorderTest, StereoMicrophoneGivesAMonoWavOfItsFirstChannel) {
  // One second of frames: left -16384 (exactly -0.5), right 12345.
  std::vector<std::int16_t> frames;
  for (int i = 0; i < 44100; ++i) {
    frames.push_back(-16384);
    frames.push_back(12345);
  }
  AlsaTestConfig alsa({{"default",
                        AlsaTestDevice::Direction::capture,
                        {44100},
                        2,
                        talvane::testing::pcm_bytes(frames)}});
  // The thread sanitizer starts a thread of its own at the first thread a program makes: make one
  // before counting, so only the recorder's and the audio system's threads are compared.
  std::thread([] {}).join();
  const std::size_t threads_before = thread_count();

  CountingHost::Count count;
  VoiceRecordingState recorder([&] { return std::make_unique<CountingHost>(count); });
  auto started = recorder.start();
  ASSERT_TRUE(started) << started.error();
  {
    std::unique_lock lock(count.mutex);
    ASSERT_TRUE(count.changed.wait_for(lock, 10s, [&] { return count.frames >= 26000; }));
  }
  auto sample = recorder.stop();
  ASSERT_TRUE(sample) << sample.error();

  auto samples = wav_samples(*sample);
  ASSERT_GE(samples.size(), 26000u);
  EXPECT_LE(samples.size(), 44100u);
  EXPECT_FLOAT_EQ(sample->duration_seconds, static_cast<float>(samples.size()) / 44100.0f);
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], -16384) << "frame " << i;

  // The recording thread and the audio system's threads are all gone.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       thread_count() != threads_before && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::yield();
  }
  EXPECT_EQ(thread_count(), threads_before);
}

TEST(PortAudioRecorderTest, StopRightAfterStartCapturedTooLittle) {
  AlsaTestConfig alsa({{"default", AlsaTestDevice::Direction::capture, {48000}, 1, {}}});
  VoiceRecordingState recorder(make_portaudio_input_host);
  auto started = recorder.start();
  ASSERT_TRUE(started) << started.error();
  auto sample = recorder.stop();
  ASSERT_FALSE(sample);
  EXPECT_TRUE(std::regex_match(
      sample.error(), std::regex(R"(Recording captured too little audio \(0\.\ds\)\. Check your )"
                                 R"(microphone and try again\.)")))
      << sample.error();
}

TEST(PortAudioRecorderTest, NoDefaultInputIsReported) {
  AlsaTestConfig alsa({{"Speakers", AlsaTestDevice::Direction::playback, {48000}, 2, {}}});
  VoiceRecordingState recorder(make_portaudio_input_host);
  auto started = recorder.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No system microphone is available");
}

}  // namespace
}  // namespace talvane::desktop
