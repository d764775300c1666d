/*
 * Checks the conversion steps without any audio device: the WAV header and sample encoding,
 * first-channel extraction for each format, the half-second rule and its message, the page's JSON
 * record, and Base64 round trips. Bytes are read through small little-endian helpers, so expected
 * values can be written as plain numbers.
 */
#include "desktop/recorder/voice_sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "desktop/shell/base64.h"

namespace talvane::desktop {
namespace {

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Reads from the highest byte down, shifting each one in, so the first byte ends up lowest.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

std::int16_t i16_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                   static_cast<unsigned char>(bytes[at + 1]) << 8);
}

TEST(WavWriterTest, HeaderDescribesOneChannelOfSixteenBitSamplesAtTheRate) {
  std::string wav = write_wav_i16({0.0f, 0.25f, -0.25f}, 44100);
  ASSERT_EQ(wav.size(), 44u + 6u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // Three samples give 6 data bytes; the RIFF size adds the 36 remaining header bytes.
  EXPECT_EQ(u32_at(wav, 4), 36u + 6u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(wav, 16), 16u);
  EXPECT_EQ(i16_at(wav, 20), 1);  // integer PCM
  EXPECT_EQ(i16_at(wav, 22), 1);  // one channel
  EXPECT_EQ(u32_at(wav, 24), 44100u);
  // 44100 samples per second at 2 bytes each.
  EXPECT_EQ(u32_at(wav, 28), 88200u);
  EXPECT_EQ(i16_at(wav, 32), 2);
  EXPECT_EQ(i16_at(wav, 34), 16);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32_at(wav, 40), 6u);
}

// 0.5 scales by 32767 to 16383.5 and truncates to 16383, while -0.5 scales by 32768 to exactly
// -16384; values out of range clamp, and tiny values of either sign truncate to 0.
TEST(WavWriterTest, SamplesAreClampedScaledAndTruncated) {
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {
      {-1.0f, -32768}, {1.0f, 32767}, {0.0f, 0},       {-2.5f, -32768},
      {7.0f, 32767},   {0.5f, 16383}, {-0.5f, -16384}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {1e-6f, 0},      {-1e-6f, 0},
  };
  for (const auto& c : cases) {
    std::string wav = write_wav_i16({c.in}, 48000);
    EXPECT_EQ(i16_at(wav, 44), c.out) << "input " << c.in;
  }
}

TEST(FirstChannelTest, EachFormatKeepsOnlyTheFirstChannelOfEveryFrame) {
  const float floats[] = {0.5f, -0.9f, -0.25f, 0.9f, 1.0f};  // two stereo frames and a short one
  const std::int16_t ints[] = {-32768, 100, 16384, -5};
  // Read as offset values, 32768 is 0, 0 is -1 and 65535 is 32767/32768; the odd entries are the
  // second channel and must be skipped.
  const std::uint16_t unsigned_values[] = {32768, 1, 0, 2, 65535, 3};
  struct Case {
    SampleFormat format;
    const void* data;
    std::size_t samples;
    int channels;
    std::vector<float> expected;
  } cases[] = {
      {SampleFormat::kFloat32, floats, 5, 2, {0.5f, -0.25f, 1.0f}},
      {SampleFormat::kInt16, ints, 4, 2, {-1.0f, 0.5f}},
      {SampleFormat::kUInt16, unsigned_values, 6, 2, {0.0f, -1.0f, 32767.0f / 32768.0f}},
      {SampleFormat::kInt16, ints, 4, 0, {-1.0f, 100 / 32768.0f, 0.5f, -5 / 32768.0f}},
      {SampleFormat::kOther, ints, 4, 1, {}},
  };
  // The case with zero channels is read as one channel, so all four int16 samples come out; kOther
  // leaves `out` empty.
  for (const auto& c : cases) {
    std::vector<float> out;
    append_first_channel(c.format, c.data, c.samples, c.channels, out);
    EXPECT_EQ(out, c.expected) << "format " << static_cast<int>(c.format);
  }
}

TEST(FinishRecordingTest, HalfASecondIsTheShortestSample) {
  // 24000 samples at 48000 Hz are exactly 0.5 s, the shortest accepted recording, and give 48000
  // data bytes.
  auto enough = finish_recording(std::vector<float>(24000, 0.1f), 48000, 0.7);
  ASSERT_TRUE(enough) << enough.error();
  EXPECT_FLOAT_EQ(enough->duration_seconds, 0.5f);
  auto wav = base64_decode(enough->base64);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), 44u + 48000u);
  EXPECT_EQ(u32_at(*wav, 24), 48000u);

  // 23999 samples give 0.49998 s, which the message prints as 0.5s even though the recording was
  // refused.
  auto short_by_one = finish_recording(std::vector<float>(23999, 0.1f), 48000, 0.7);
  ASSERT_FALSE(short_by_one);
  EXPECT_EQ(short_by_one.error(),
            "Recording captured too little audio (0.5s). Check your microphone and try again.");
}

TEST(FinishRecordingTest, TooLittleAudioNamesTheLongerOfCapturedAndCappedWallClockTime) {
  struct Case {
    std::size_t samples;
    int rate;
    double elapsed;
    const char* seconds;
  } cases[] = {
      {9600, 48000, 0.2, "0.2"},  // captured time wins
      {0, 48000, 3.0, "0.1"},     // wall-clock time is capped at 0.1 s
      {0, 48000, 0.04, "0.0"},
      {4700, 48000, 0.05, "0.1"},  // one decimal, rounded
  };
  // 9600/48000 = 0.2 beats the capped 0.1; 0 samples after 3 s shows 0.1; 0 samples after 0.04 s
  // shows 0.0; 4700/48000 ≈ 0.098 rounds to 0.1.
  for (const auto& c : cases) {
    auto result = finish_recording(std::vector<float>(c.samples), c.rate, c.elapsed);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::string("Recording captured too little audio (") + c.seconds +
                                  "s). Check your microphone and try again.");
  }
}

TEST(NativeVoiceSampleTest, JsonHasThePageKeysInOrderWithTheFloatAsWritten) {
  NativeVoiceSample sample;
  sample.base64 = "UklGRg==";
  // 2.1f widened to double is not exactly 2.1, yet the JSON must still show 2.1.
  sample.duration_seconds = 2.1f;
  EXPECT_EQ(to_json(sample).dump(),
            R"({"base64":"UklGRg==","mimeType":"audio/wav","filename":"personal-voice.wav",)"
            R"("durationSeconds":2.1})");
}

TEST(Base64Test, EncodesAndDecodesEveryPaddingLength) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {std::string("\xff\xfe\x00", 3), "//4A"},
               {"foob", "Zm9vYg=="}};
  // Inputs of 0 to 4 bytes cover every remainder modulo 3, and so cover two, one and no padding
  // characters; one input also holds a zero byte and high bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
  // Each rejected text breaks the length rule, puts padding where it cannot go, or uses a
  // character outside the alphabet.
  for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v!A==", "=Zm9", "Zm=v"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace talvane::desktop
