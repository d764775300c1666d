// The paced test device as PortAudio sees it: listed under its configured name, with its rate
// list, and recording what is played into it (blocking writes wait on its poll descriptor).
#include <gtest/gtest.h>
#include <portaudio.h>

#include <algorithm>
#include <fstream>
#include <iterator>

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

}  // namespace
}  // namespace talvane::testing
