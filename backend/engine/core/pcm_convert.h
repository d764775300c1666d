#pragma once
// Sample formats between the speech providers and the output device: 32-bit float to 16-bit,
// whole samples out of reads that end mid-sample, and linear resampling to the device's rate with
// the mono signal repeated on every channel.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::engine {

using Samples = std::vector<std::int16_t>;

// Float samples (little-endian) to 16-bit: NaN gives 0, infinities ±1, clipped to [-1, 1], times
// 32767, truncated toward zero. Trailing bytes short of a whole sample are dropped.
Samples pcm_f32le_to_s16(std::string_view bytes);
// The same, as little-endian bytes.
std::string pcm_f32le_to_s16le(std::string_view bytes);

// Little-endian 16-bit bytes as samples; a trailing odd byte is dropped.
Samples s16le_samples(std::string_view bytes);
std::string s16le_bytes(std::span<const std::int16_t> samples);

// Bytes that arrive in reads of any length, handed on in whole samples; the rest waits for the
// next read.
class SampleCarry {
 public:
  explicit SampleCarry(std::size_t sample_bytes) : sample_bytes_(sample_bytes) {}
  // The whole samples now available (the carried bytes first); empty when there is none yet.
  std::string take(std::string_view read);
  std::size_t carried() const { return pending_.size(); }

 private:
  std::size_t sample_bytes_;
  std::string pending_;
};

// The providers' audio rate.
inline constexpr int kProviderSampleRate = 24000;

// Samples at `sample_rate` made ready for a device at `output_rate` (the given rate when 0) with
// `channels` interleaved channels: linearly resampled when the rates differ (first and last
// samples kept in place, truncated toward zero), then each sample repeated per channel.
Samples prepare_output_samples(std::span<const std::int16_t> samples, int sample_rate,
                               int output_rate, int channels);

// Turns streamed provider bytes into device frames: reads of at most 4096 bytes, whole samples
// only (the rest carried to the next read), floats converted, each read resampled on its own.
class StreamDecoder {
 public:
  StreamDecoder(bool float_samples, int output_rate, int output_channels)
      : float_samples_(float_samples),
        carry_(float_samples ? 4 : 2),
        output_rate_(output_rate),
        output_channels_(output_channels) {}
  // The frames to write for one read (empty while no whole sample is in).
  Samples decode(std::string_view read);
  std::size_t carried() const { return carry_.carried(); }

 private:
  bool float_samples_;
  SampleCarry carry_;
  int output_rate_;
  int output_channels_;
};

}  // namespace talvane::engine
