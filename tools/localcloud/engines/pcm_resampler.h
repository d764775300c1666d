#pragma once
// Sample-rate conversion for the local engines: recognition wants 16 kHz mono, synthesis produces
// at its own rate and each speech protocol promises another. Linear interpolation, as the product
// itself resamples; streaming, so audio can arrive and leave in pieces of any size.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::localcloud {

// Turns a stream of interleaved signed 16-bit little-endian frames at one rate into mono float
// samples at another. Bytes may be cut anywhere (even inside a sample); the output is the same
// as for the whole stream pushed at once.
class StreamResampler {
 public:
  StreamResampler(int from_rate, int to_rate, int channels = 1);

  // Appends the samples that became known to `out`.
  void push_s16le(std::string_view bytes, std::vector<float>& out);
  // Float mono input, for engines that produce floats.
  void push(const float* samples, std::size_t count, std::vector<float>& out);

  int from_rate() const { return from_rate_; }
  int to_rate() const { return to_rate_; }

 private:
  void push_one(float sample, std::vector<float>& out);

  int from_rate_;
  int to_rate_;
  int channels_;
  std::string pending_;        // bytes of an incomplete frame
  float previous_ = 0;         // the last input sample
  std::uint64_t inputs_ = 0;   // input samples seen
  std::uint64_t outputs_ = 0;  // output samples made
};

// A whole buffer at once; same rate returns it unchanged.
std::vector<float> resample(const std::vector<float>& samples, int from_rate, int to_rate);

}  // namespace talvane::localcloud
