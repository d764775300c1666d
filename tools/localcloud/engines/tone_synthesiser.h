#pragma once
// A synthesiser for tests: a sine tone whose pitch comes from the voice id and whose length is a
// fixed time per character of text, so a test can predict the audio it will receive.

#include <atomic>

#include "tools/localcloud/engines/speech_engines.h"

namespace talvane::localcloud {

class ToneSynthesiser final : public Synthesiser {
 public:
  Result<std::vector<float>> synthesise(const SpeechRequest& request) override;

  void set_ms_per_character(int ms) { ms_per_character_ = ms; }
  int ms_per_character() const { return ms_per_character_; }

  // The number of samples `synthesise` returns for `text` at `sample_rate`.
  std::size_t sample_count(std::string_view text, int sample_rate) const;

 private:
  std::atomic<int> ms_per_character_{40};
};

}  // namespace talvane::localcloud
