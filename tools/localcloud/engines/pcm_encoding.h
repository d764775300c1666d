#pragma once
// Raw audio as the speech providers send it, and how a streamed body is cut into paced chunks.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace talvane::localcloud {

// 32-bit IEEE float little-endian samples.
std::string encode_f32le(const std::vector<float>& samples);
// Signed 16-bit little-endian samples, clipped to [-1, 1] and scaled by 32767.
std::string encode_s16le(const std::vector<float>& samples);

// Consecutive pieces of at most `chunk_bytes` (the last may be shorter).
std::vector<std::string> split_chunks(const std::string& bytes, std::size_t chunk_bytes);

// How fast streamed synthesis goes out: `chunk_ms` of audio per chunk, one chunk every
// `interval_ms`. Shared by the speech services; changed by the control API.
struct StreamPacing {
  std::atomic<int> chunk_ms{40};
  std::atomic<int> interval_ms{10};

  std::size_t chunk_bytes(int sample_rate, int bytes_per_sample) const {
    auto bytes = static_cast<std::size_t>(sample_rate) * static_cast<std::size_t>(chunk_ms) / 1000 *
                 static_cast<std::size_t>(bytes_per_sample);
    return bytes > 0 ? bytes : static_cast<std::size_t>(bytes_per_sample);
  }
  std::chrono::milliseconds interval() const { return std::chrono::milliseconds(interval_ms); }
};

}  // namespace talvane::localcloud
