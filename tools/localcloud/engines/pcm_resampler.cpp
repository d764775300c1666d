#include "tools/localcloud/engines/pcm_resampler.h"

#include <algorithm>

namespace talvane::localcloud {

StreamResampler::StreamResampler(int from_rate, int to_rate, int channels)
    : from_rate_(std::max(1, from_rate)),
      to_rate_(std::max(1, to_rate)),
      channels_(std::max(1, channels)) {}

void StreamResampler::push_s16le(std::string_view bytes, std::vector<float>& out) {
  const std::size_t frame_bytes = 2 * static_cast<std::size_t>(channels_);
  std::size_t at = 0;
  // Complete the frame left over from the last call first.
  if (!pending_.empty()) {
    std::size_t take = std::min(frame_bytes - pending_.size(), bytes.size());
    pending_.append(bytes.substr(0, take));
    at = take;
    if (pending_.size() < frame_bytes) return;
  }
  auto frame_value = [&](const char* frame) {
    float sum = 0;
    for (int c = 0; c < channels_; ++c) {
      auto low = static_cast<unsigned char>(frame[2 * c]);
      auto high = static_cast<unsigned char>(frame[2 * c + 1]);
      sum += static_cast<float>(static_cast<std::int16_t>(low | (high << 8))) / 32768.0f;
    }
    return sum / static_cast<float>(channels_);  // mixed down to mono
  };
  if (!pending_.empty()) {
    push_one(frame_value(pending_.data()), out);
    pending_.clear();
  }
  for (; at + frame_bytes <= bytes.size(); at += frame_bytes) {
    push_one(frame_value(bytes.data() + at), out);
  }
  pending_.assign(bytes.substr(at));
}

void StreamResampler::push(const float* samples, std::size_t count, std::vector<float>& out) {
  for (std::size_t i = 0; i < count; ++i) push_one(samples[i], out);
}

// Output sample n sits at input position n * from / to. It is made once the input sample after
// that position has arrived, by interpolating between its two neighbours.
void StreamResampler::push_one(float sample, std::vector<float>& out) {
  const std::uint64_t index = inputs_++;  // position of `sample`
  if (from_rate_ == to_rate_) {
    out.push_back(sample);
    return;
  }
  const auto from = static_cast<std::uint64_t>(from_rate_);
  const auto to = static_cast<std::uint64_t>(to_rate_);
  while (true) {
    const std::uint64_t scaled = outputs_ * from;  // position times `to`
    const std::uint64_t left = scaled / to;
    if (left > index) break;
    const std::uint64_t remainder = scaled % to;
    if (left == index) {
      if (remainder != 0) break;  // needs the next sample
      out.push_back(sample);
    } else {  // left == index - 1
      float fraction = static_cast<float>(remainder) / static_cast<float>(to);
      out.push_back(previous_ + (sample - previous_) * fraction);
    }
    ++outputs_;
  }
  previous_ = sample;
}

std::vector<float> resample(const std::vector<float>& samples, int from_rate, int to_rate) {
  if (from_rate == to_rate) return samples;
  StreamResampler resampler(from_rate, to_rate);
  std::vector<float> out;
  out.reserve(samples.size() * static_cast<std::size_t>(std::max(1, to_rate)) /
                  static_cast<std::size_t>(std::max(1, from_rate)) +
              1);
  resampler.push(samples.data(), samples.size(), out);
  return out;
}

}  // namespace talvane::localcloud
