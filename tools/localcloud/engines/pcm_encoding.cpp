/*
 * Turns float samples into the raw little-endian bytes the speech providers stream, either as
 * 32-bit floats or as clipped 16-bit integers, and cuts such a body into fixed-size pieces.
 */
#include "tools/localcloud/engines/pcm_encoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace talvane::localcloud {

std::string encode_f32le(const std::vector<float>& samples) {
  static_assert(sizeof(float) == 4);
  std::string out(samples.size() * 4, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &samples[i], 4);
    // Shifting the bytes out lowest first makes the output little-endian whatever the host's byte
    // order.
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  }
  return out;
}

std::string encode_s16le(const std::vector<float>& samples) {
  std::string out(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    float clipped = std::clamp(samples[i], -1.0f, 1.0f);
    // The cast truncates toward zero, so 0.5 gives 16383 and -1 gives -32767, never -32768.
    auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(clipped * 32767.0f));
    out[i * 2] = static_cast<char>(value & 0xFF);
    out[i * 2 + 1] = static_cast<char>(value >> 8);
  }
  return out;
}

std::vector<std::string> split_chunks(const std::string& bytes, std::size_t chunk_bytes) {
  std::vector<std::string> chunks;
  // A zero size gives the whole body as one chunk, and an empty body gives no chunks.
  if (chunk_bytes == 0) chunk_bytes = bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += chunk_bytes) {
    chunks.push_back(bytes.substr(at, chunk_bytes));
  }
  return chunks;
}

}  // namespace talvane::localcloud
