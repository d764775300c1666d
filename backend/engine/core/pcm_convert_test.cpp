/*
 * Tests sample conversion, the carrying of partial samples between reads, the stream decoder, and
 * resampling for the device. floats builds little-endian float bytes, so the expected results can
 * be written as plain numbers.
 */
#include "backend/engine/core/pcm_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace talvane::engine {
namespace {

std::string floats(std::initializer_list<float> values) {
  std::string bytes;
  for (float value : values) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Low byte first, whatever the host's byte order.
    for (int b = 0; b < 4; ++b) bytes += static_cast<char>((bits >> (8 * b)) & 0xff);
  }
  return bytes;
}

TEST(PcmConvertTest, FloatsBecomeSixteenBitSamples) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 1.5 and infinity clip to 32767, -2 and -infinity to -32767, NaN becomes 0, and ±0.5 truncate
  // to ±16383.
  EXPECT_EQ(pcm_f32le_to_s16(floats({1.5f, -2.0f, nan, inf, -inf, 0.5f, -0.5f, 0.0f, 1.0f})),
            (Samples{32767, -32767, 0, 32767, -32767, 16383, -16383, 0, 32767}));
  // Bytes short of a whole sample are dropped.
  EXPECT_TRUE(pcm_f32le_to_s16("\x01\x02\x03").empty());
  EXPECT_EQ(pcm_f32le_to_s16(floats({0.25f}) + "\x01\x02\x03"), (Samples{8191}));
  // -1 gives -32767, which is 0x8001, written low byte first.
  EXPECT_EQ(pcm_f32le_to_s16le(floats({-1.0f})), std::string("\x01\x80", 2));
  // The extremes and 258 (0x0102) survive the round trip, which checks byte order and sign.
  EXPECT_EQ(s16le_samples(s16le_bytes(Samples{-32768, -1, 0, 258})), (Samples{-32768, -1, 0, 258}));
}

TEST(PcmConvertTest, ReadsCarryPartialSamples) {
  SampleCarry carry(4);
  const std::string audio = floats({0.5f, -0.5f});
  // Six bytes hold one whole float, which goes out; two bytes wait.
  EXPECT_EQ(carry.take(audio.substr(0, 6)), audio.substr(0, 4));
  EXPECT_EQ(carry.carried(), 2u);
  // One more byte still makes only three of four, so nothing comes out.
  EXPECT_EQ(carry.take(audio.substr(6, 1)), "");
  EXPECT_EQ(carry.take(audio.substr(7)), audio.substr(4));
  EXPECT_EQ(carry.carried(), 0u);
}

TEST(PcmConvertTest, StreamDecoderWritesWholeReadsAndDropsTheTail) {
  // 24000 Hz mono to a 24000 Hz mono device: samples pass unchanged.
  StreamDecoder same_rate(/*float_samples=*/true, 24000, 1);
  std::string read;
  for (int i = 0; i < 1024; ++i) read += floats({static_cast<float>(i) / 2048.0f});
  const Samples first = same_rate.decode(read);
  ASSERT_EQ(first.size(), 1024u);
  EXPECT_EQ(first[1], 15);  // 1/2048 * 32767, truncated
  // Three bytes are less than one float, so the decoder returns nothing and keeps them.
  EXPECT_TRUE(same_rate.decode("\x01\x02\x03").empty());
  EXPECT_EQ(same_rate.carried(), 3u);

  // 16-bit samples to a 48000 Hz stereo device: 1024 samples become 2048 frames of two.
  StreamDecoder stereo(/*float_samples=*/false, 48000, 2);
  Samples ramp(1024);
  for (int i = 0; i < 1024; ++i)
    ramp[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i * 3);
  const Samples frames = stereo.decode(s16le_bytes(ramp));
  // 1024 samples at 24000 Hz become 2048 at 48000 Hz, times two channels.
  ASSERT_EQ(frames.size(), 4096u);
  for (std::size_t i = 0; i < frames.size(); i += 2) ASSERT_EQ(frames[i], frames[i + 1]);
  EXPECT_EQ(frames.front(), 0);
  // The last source sample, 1023 × 3 = 3069, stays at the end after resampling.
  EXPECT_EQ(frames.back(), 3069);
}

TEST(PcmConvertTest, PreparesSamplesForTheDevice) {
  const Samples three = {0, 100, -100};
  struct Case {
    int output_rate, channels;
    Samples expected;
  };
  const std::vector<Case> cases = {
      {24000, 1, {0, 100, -100}},
      {0, 1, {0, 100, -100}},
      {0, 2, {0, 0, 100, 100, -100, -100}},
      // Six points over [0, 2]: 0, 0.4, 0.8, 1.2, 1.6, 2.
      {48000, 1, {0, 40, 80, 60, -20, -100}},
      // Two thirds of the samples, rounded: two points, the ends.
      {16000, 1, {0, -100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output_rate);
    EXPECT_EQ(prepare_output_samples(three, 24000, c.output_rate, c.channels), c.expected);
  }
  // One sample scaled to a third rounds to zero samples, which is raised to one, so the 7 is kept.
  EXPECT_EQ(prepare_output_samples(Samples{7}, 24000, 8000, 1), (Samples{7}));
  // Empty input skips resampling and gives no frames, whatever the channel count.
  EXPECT_TRUE(prepare_output_samples(Samples{}, 24000, 48000, 2).empty());
}

}  // namespace
}  // namespace talvane::engine
