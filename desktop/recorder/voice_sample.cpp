/*
 * Turns captured audio into the recording's result. Incoming int16, unsigned 16-bit or float
 * buffers are reduced to their first channel as floats in -1..1. At the end, finish_recording
 * either packs those floats as a mono 16-bit WAV in Base64 or builds the "too little audio"
 * message, and to_json gives the page its record.
 */
#include "desktop/recorder/voice_sample.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "desktop/shell/base64.h"

namespace talvane::desktop {
namespace {

// Writes little-endian, least significant byte first, as the WAV fields require.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

std::int16_t to_i16(float sample) {
  if (std::isnan(sample)) return 0;
  float clamped = std::clamp(sample, -1.0f, 1.0f);
  // Negative values scale by 32768 and positive ones by 32767, so -1 maps to -32768 and 1 to
  // 32767; for example, 0.5 gives 16383.5, which truncates to 16383.
  float scaled = clamped < 0 ? clamped * 32768.0f : clamped * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(std::trunc(scaled), -32768.0f, 32767.0f));
}

// `index` counts samples in the interleaved buffer, not frames. Unsigned 16-bit values are offset
// by 32768, so 32768 is silence and 0 is -1.
float first_sample(SampleFormat format, const void* data, std::size_t index) {
  switch (format) {
    case SampleFormat::kFloat32:
      return static_cast<const float*>(data)[index];
    case SampleFormat::kInt16:
      return static_cast<float>(static_cast<const std::int16_t*>(data)[index]) / 32768.0f;
    case SampleFormat::kUInt16:
      return (static_cast<float>(static_cast<const std::uint16_t*>(data)[index]) - 32768.0f) /
             32768.0f;
    case SampleFormat::kOther:
      break;
  }
  return 0;
}

// The page reads a 32-bit float: send the shortest text that reads back as that float, not the
// widened double's long tail.
double as_short_number(float value) {
  // to_chars on a float writes the shortest text that reads back as that float; for example, 2.1f
  // becomes "2.1", which strtod turns into the double 2.1.
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::strtod(std::string(text, end).c_str(), nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const NativeVoiceSample& sample) {
  nlohmann::ordered_json json;
  json["base64"] = sample.base64;
  json["mimeType"] = sample.mime_type;
  json["filename"] = sample.filename;
  json["durationSeconds"] = as_short_number(sample.duration_seconds);
  return json;
}

std::string write_wav_i16(const std::vector<float>& samples, int sample_rate) {
  const auto data_bytes = static_cast<std::uint32_t>(2 * samples.size());
  const auto rate = static_cast<std::uint32_t>(sample_rate);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  // The RIFF size counts everything after this field: the 36 remaining header bytes plus the data.
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, rate);
  // Byte rate and block align follow from one channel of two bytes: rate * 2, then 2.
  put_u32(out, rate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_bytes);
  for (float sample : samples) put_u16(out, static_cast<std::uint16_t>(to_i16(sample)));
  return out;
}

void append_first_channel(SampleFormat format, const void* data, std::size_t samples, int channels,
                          std::vector<float>& out) {
  if (format == SampleFormat::kOther) return;
  // A channel count of zero or less is read as one.
  const auto width = static_cast<std::size_t>(std::max(channels, 1));
  // A short trailing frame still adds its first sample, since the loop only checks i < samples.
  for (std::size_t i = 0; i < samples; i += width) out.push_back(first_sample(format, data, i));
}

Result<NativeVoiceSample> finish_recording(const std::vector<float>& samples, int sample_rate,
                                           double elapsed_seconds) {
  // `rate` only guards the division. The threshold below uses sample_rate itself, so a rate of 0
  // or 1 gives a threshold of 0 and always yields a sample.
  const int rate = sample_rate < 2 ? 1 : sample_rate;
  const double duration = static_cast<double>(samples.size()) / rate;
  // At 48000 Hz the threshold is 24000 samples, which is half a second.
  if (samples.size() >= static_cast<std::size_t>(std::max(sample_rate, 0) / 2)) {
    NativeVoiceSample sample;
    sample.base64 = base64_encode(write_wav_i16(samples, sample_rate));
    sample.duration_seconds = static_cast<float>(duration);
    return sample;
  }
  char seconds[32];
  // Wall-clock time is capped at 0.1 s, so it only shows when almost nothing was captured; for
  // example, 0 samples after 3 s reads "0.1s".
  std::snprintf(seconds, sizeof seconds, "%.1f",
                std::max(duration, std::min(elapsed_seconds, 0.1)));
  return Error{std::string("Recording captured too little audio (") + seconds +
               "s). Check your microphone and try again."};
}

}  // namespace talvane::desktop
