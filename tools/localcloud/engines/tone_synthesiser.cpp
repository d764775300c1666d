/*
 * Makes a sine tone whose length follows the text and whose pitch follows a hash of the voice id,
 * so a test can work out the exact sample count beforehand.
 */
#include "tools/localcloud/engines/tone_synthesiser.h"

#include <cmath>
#include <functional>

namespace talvane::localcloud {
namespace {

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // Bytes of the form 10xxxxxx continue a character, so é (two bytes) counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;  // skip UTF-8 continuations
  }
  return count;
}

}  // namespace

std::size_t ToneSynthesiser::sample_count(std::string_view text, int sample_rate) const {
  auto ms = static_cast<std::size_t>(ms_per_character_.load()) * character_count(text);
  // Example: 40 ms per character, 5 characters and 16000 Hz give 200 ms and 3200 samples.
  return ms * static_cast<std::size_t>(sample_rate) / 1000;
}

Result<std::vector<float>> ToneSynthesiser::synthesise(const SpeechRequest& request) {
  if (request.sample_rate <= 0) return Error{"the sample rate must be positive"};
  // Each voice gets its own pitch between 150 and 450 Hz.
  double pitch = 150.0 + static_cast<double>(std::hash<std::string>{}(request.voice_id) % 300);
  std::vector<float> samples(sample_count(request.text, request.sample_rate));
  const double step = 2.0 * M_PI * pitch / request.sample_rate;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(0.3 * std::sin(step * static_cast<double>(i)));
  }
  return samples;
}

}  // namespace talvane::localcloud
