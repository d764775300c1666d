/*
 * Converts provider audio bytes into 16-bit samples and device frames. Float and 16-bit
 * little-endian bytes are decoded one sample at a time, and SampleCarry holds back the bytes of an
 * unfinished sample between reads. prepare_output_samples resamples by linear interpolation in
 * whole numbers and repeats each sample on every channel. StreamDecoder chains these for each read
 * (carry, decode, prepare) and keeps only the carried bytes between calls.
 */
#include "backend/engine/core/pcm_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talvane::engine {

Samples pcm_f32le_to_s16(std::string_view bytes) {
  Samples out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t bits = 0;
    // Builds the word high byte first from the little-endian input, so the result does not depend
    // on the host's byte order; memcpy then reads those bits as a float.
    for (int b = 3; b >= 0; --b) {
      bits = (bits << 8) | static_cast<unsigned char>(bytes[i * 4 + static_cast<std::size_t>(b)]);
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isnan(value)) value = 0;
    value = std::clamp(value, -1.0f, 1.0f);  // infinities become ±1 here too
    // Truncation toward zero: 0.5 gives 16383.5, stored as 16383, and -1 gives -32767, so -32768
    // never comes out.
    out[i] = static_cast<std::int16_t>(value * 32767.0f);
  }
  return out;
}

std::string pcm_f32le_to_s16le(std::string_view bytes) {
  return s16le_bytes(pcm_f32le_to_s16(bytes));
}

Samples s16le_samples(std::string_view bytes) {
  Samples out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto low = static_cast<unsigned char>(bytes[2 * i]);
    const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
    // The 16-bit pattern is cast to signed, so 0xffff reads as -1.
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
  }
  return out;
}

std::string s16le_bytes(std::span<const std::int16_t> samples) {
  std::string out(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<std::uint16_t>(samples[i]);
    out[2 * i] = static_cast<char>(value & 0xff);
    out[2 * i + 1] = static_cast<char>(value >> 8);
  }
  return out;
}

std::string SampleCarry::take(std::string_view read) {
  pending_.append(read);
  // Example with 4-byte samples: 2 carried bytes plus a 7-byte read make 9 bytes; 8 are handed on
  // and 1 is kept.
  const std::size_t whole = pending_.size() - pending_.size() % sample_bytes_;
  std::string samples = pending_.substr(0, whole);
  pending_.erase(0, whole);
  return samples;
}

Samples prepare_output_samples(std::span<const std::int16_t> samples, int sample_rate,
                               int output_rate, int channels) {
  // An output rate of 0 or below means no resampling.
  const int rate = output_rate > 0 ? output_rate : sample_rate;
  Samples mono;
  if (rate != sample_rate && !samples.empty()) {
    const std::size_t n = samples.size();
    // The target length is n scaled by the rate ratio and rounded, with a minimum of 1: 3 samples
    // going from 24000 to 16000 give 2.
    const auto target = std::max<long long>(
        1, std::llround(static_cast<double>(n) * rate / static_cast<double>(sample_rate)));
    mono.resize(static_cast<std::size_t>(target));
    // Target point j sits at j * (n - 1) / (target - 1) on the source; in whole numbers the
    // value is exact and truncates toward zero.
    const long long span = static_cast<long long>(n) - 1;
    const long long steps = target - 1;
    for (long long j = 0; j < target; ++j) {
      // With a single target point (steps 0) the output is the first source sample.
      const long long position = steps == 0 ? 0 : j * span;
      const long long i = steps == 0 ? 0 : position / steps;
      const long long rem = steps == 0 ? 0 : position % steps;
      const long long a = samples[static_cast<std::size_t>(i)];
      // The last source sample has no next one, so it pairs with itself.
      const long long b = i < span ? samples[static_cast<std::size_t>(i + 1)] : a;
      // Worked case from the tests: 3 samples to 6 points gives steps 5 and span 2. For j = 3,
      // position is 6, so i = 1 and rem = 1, and the value is (100·5 + (-200)·1) / 5 = 60.
      const long long value = steps == 0 ? a : (a * steps + (b - a) * rem) / steps;
      mono[static_cast<std::size_t>(j)] = static_cast<std::int16_t>(value);
    }
  } else {
    mono.assign(samples.begin(), samples.end());
  }
  // A channel count of 0 or below is treated as mono.
  if (channels <= 1) return mono;
  Samples frames(mono.size() * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < mono.size(); ++i) {
    for (int c = 0; c < channels; ++c) frames[i * static_cast<std::size_t>(channels) + c] = mono[i];
  }
  return frames;
}

Samples StreamDecoder::decode(std::string_view read) {
  const std::string whole = carry_.take(read);
  // While no whole sample has arrived, nothing is decoded and the bytes stay carried.
  if (whole.empty()) return {};
  const Samples samples = float_samples_ ? pcm_f32le_to_s16(whole) : s16le_samples(whole);
  // Each read is resampled on its own, so interpolation never spans two reads.
  return prepare_output_samples(samples, kProviderSampleRate, output_rate_, output_channels_);
}

}  // namespace talvane::engine
