#pragma once
// Spanish speech from espeak-ng's C library. The library keeps one global state, so syntheses
// take turns; each one is resampled from espeak's own rate to the rate the request asks for and
// handed on piece by piece as espeak produces it.

#include <string>

#include "tools/localcloud/engines/speech_engines.h"

namespace talvane::localcloud {

struct EspeakOptions {
  std::string voice = "es";  // espeak-ng's Spanish (Spain) voice
  int words_per_minute = 175;
};

class EspeakSynthesiser final : public Synthesiser {
 public:
  explicit EspeakSynthesiser(EspeakOptions options = {});

  // Loads the library's data now; an error says what is missing.
  Status start();
  Result<std::vector<float>> synthesise(const SpeechRequest& request) override;
  Status synthesise_stream(const SpeechRequest& request, const SampleSink& sink) override;

 private:
  EspeakOptions options_;
};

}  // namespace talvane::localcloud
