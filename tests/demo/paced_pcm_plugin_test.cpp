// The paced test device as PortAudio sees it: listed under its configured name, with its rate
// list, and recording what is played into it (blocking writes wait on its poll descriptor).
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/alsa_test_config.h"

namespace talvane::testing {
namespace {

struct PortAudioSession {
  PortAudioSession() : status(Pa_Initialize()) {}
  ~PortAudioSession() {
    if (status == paNoError) Pa_Terminate();
  }
  PaError status;
};

int index_of(const char* name) {
  for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
    if (std::string(Pa_GetDeviceInfo(i)->name) == name) return i;
  }
  return -1;
}

TEST(PacedTestDevice, ListsItsRatesAndRecordsWhatIsPlayed) {
  AlsaTestConfig alsa({{"Speakers (Test)", AlsaTestDevice::Direction::playback, {44100}, 1, {}},
                       {"Duplex", AlsaTestDevice::Direction::both, {48000}, 2, {}}});
  PortAudioSession pa;
  ASSERT_EQ(pa.status, paNoError);
  const int speakers = index_of("Speakers (Test)");
  const int duplex = index_of("Duplex");
  ASSERT_GE(speakers, 0);
  ASSERT_GE(duplex, 0);
  EXPECT_EQ(Pa_GetDeviceInfo(speakers)->maxInputChannels, 0);
  EXPECT_EQ(Pa_GetDeviceInfo(speakers)->maxOutputChannels, 1);
  EXPECT_EQ(Pa_GetDeviceInfo(speakers)->defaultSampleRate, 44100);
  EXPECT_EQ(Pa_GetDeviceInfo(duplex)->maxInputChannels, 2);
  EXPECT_EQ(Pa_GetDeviceInfo(duplex)->maxOutputChannels, 2);

  PaStreamParameters out{speakers, 1, paInt16, 0.05, nullptr};
  EXPECT_NE(Pa_IsFormatSupported(nullptr, &out, 48000), paFormatIsSupported);
  std::vector<std::int16_t> samples(4410);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::int16_t(i * 13 + 1);

  PaStream* stream = nullptr;
  ASSERT_EQ(Pa_OpenStream(&stream, nullptr, &out, 44100, 441, paNoFlag, nullptr, nullptr),
            paNoError);
  ASSERT_EQ(Pa_StartStream(stream), paNoError);
  EXPECT_EQ(Pa_WriteStream(stream, samples.data(), samples.size()), paNoError);
  EXPECT_EQ(Pa_StopStream(stream), paNoError);
  EXPECT_EQ(Pa_CloseStream(stream), paNoError);

  std::ifstream file(alsa.output_file("Speakers (Test)"), std::ios::binary);
  const std::vector<std::uint8_t> played((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
  const std::vector<std::uint8_t> expected = pcm_bytes(samples);
  // The library may put silence before the first write; the samples follow whole and in order.
  EXPECT_NE(std::search(played.begin(), played.end(), expected.begin(), expected.end()),
            played.end())
      << played.size() << " bytes played";
}

// A device set to fail after 4800 frames, read 10 ms at a time through ALSA itself.
TEST(PacedTestDevice, FailsAfterItsFramesAsUnpluggedOrAsStuck) {
  struct Case {
    const char* name;
    bool fail_restart;
    int read_error;  // what the first failing read returns
  };
  for (const Case& c : {Case{"unplugged", false, -ENODEV}, Case{"stuck", true, -ENODEV}}) {
    SCOPED_TRACE(c.name);
    AlsaTestConfig alsa(
        {{"Failing", AlsaTestDevice::Direction::capture, {48000}, 1, {}, 4800, c.fail_restart}});
    snd_pcm_t* pcm = nullptr;
    ASSERT_EQ(snd_pcm_open(&pcm, "Failing", SND_PCM_STREAM_CAPTURE, 0), 0);
    ASSERT_EQ(snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                 48000, 0, 50000),
              0);
    std::vector<std::int16_t> block(480);
    long frames = 0;
    snd_pcm_sframes_t read = 0;
    while (frames < 48000 && (read = snd_pcm_readi(pcm, block.data(), block.size())) > 0) {
      frames += read;
    }
    // The reader may be up to its 50 ms buffer behind the device when the device goes.
    EXPECT_GE(frames, 4800 - 2400);
    EXPECT_LE(frames, 4800);
    EXPECT_EQ(read, c.read_error);
    if (c.fail_restart) {
      EXPECT_LT(snd_pcm_prepare(pcm), 0) << "a stuck device is never restarted";
    } else {
      EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_DISCONNECTED);
    }
    snd_pcm_close(pcm);
  }
}

// A reader that stops for longer than its buffer: the device waits for it, delivering every
// frame still, and records from which frame on, and by how much, its audio came late.
TEST(PacedTestDevice, RecordsTheTimeItWaitedForASlowReader) {
  std::vector<std::int16_t> ramp(48000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i % 30000);
  AlsaTestConfig alsa({{"Slow", AlsaTestDevice::Direction::capture, {48000}, 1, pcm_bytes(ramp)}});
  snd_pcm_t* pcm = nullptr;
  ASSERT_EQ(snd_pcm_open(&pcm, "Slow", SND_PCM_STREAM_CAPTURE, 0), 0);
  ASSERT_EQ(snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 48000,
                               0, 50000),
            0);
  snd_pcm_uframes_t buffer = 0, period = 0;
  ASSERT_EQ(snd_pcm_get_params(pcm, &buffer, &period), 0);
  auto lost_lines = [&] {
    std::ifstream file(alsa.lost_file("Slow"));
    std::vector<std::pair<unsigned long long, unsigned long long>> lines;
    for (unsigned long long frame, frames; file >> frame >> frames;)
      lines.emplace_back(frame, frames);
    return lines;
  };

  std::vector<std::int16_t> heard;
  std::vector<std::int16_t> block(480);
  auto read_frames = [&](std::size_t count) {
    while (heard.size() < count) {
      snd_pcm_sframes_t read = snd_pcm_readi(pcm, block.data(), block.size());
      ASSERT_GT(read, 0);
      heard.insert(heard.end(), block.begin(), block.begin() + read);
    }
  };
  read_frames(4800);
  const std::size_t read_before = heard.size();
  // A loaded machine may have held the reader up already.
  const std::size_t waits_before = lost_lines().size();

  // The reader stops until the device has waited for it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lost_lines().size() == waits_before && std::chrono::steady_clock::now() < give_up) {
    snd_pcm_avail_update(pcm);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto lines = lost_lines();
  ASSERT_GT(lines.size(), waits_before) << "the device never waited";
  // It waited once the whole buffer past what was read was full, and only then.
  EXPECT_EQ(lines[waits_before].first, read_before + buffer);
  EXPECT_GT(lines[waits_before].second, 0u);

  read_frames(read_before + buffer + 4800);
  snd_pcm_close(pcm);
  // Not a frame of the audio went missing while it waited.
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), ramp.begin()));
}

}  // namespace
}  // namespace talvane::testing
