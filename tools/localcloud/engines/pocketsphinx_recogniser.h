#pragma once
// English recognition with pocketsphinx and Debian's en-us model. The client's audio is mixed to
// mono and resampled to the model's 16 kHz; while someone speaks, interim results carry the
// words so far, and once the silence after speech reaches the stream's endpointing delay the
// utterance ends with a final result whose words carry their stream times. Decoders are costly
// to load, so finished streams hand theirs back for the next one.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/localcloud/engines/speech_engines.h"

namespace talvane::localcloud {

struct PocketsphinxOptions {
  std::string model_dir = "/usr/share/pocketsphinx/model/en-us";
  // How often interim results go out while speech goes on, in audio time.
  int interim_interval_ms = 250;
  // The shortest pause that ends an utterance, whatever the stream's endpointing: shorter ones
  // fall between words, and cutting there leaves the model too little to go on.
  int shortest_pause_ms = 200;
  // An utterance with endpointing off still ends after this much silence (without marking the
  // end of speech), so its words are not held back for ever.
  int unmarked_end_ms = 1000;
};

class PocketsphinxRecogniser final : public Recogniser {
 public:
  explicit PocketsphinxRecogniser(PocketsphinxOptions options = {});
  ~PocketsphinxRecogniser() override;

  // Loads one decoder now rather than on the first stream; an error says what is missing.
  Status start();
  Status accepts(const AudioFormat& format) const override;
  std::unique_ptr<RecognitionStream> open(const AudioFormat& format) override;

  class Decoder;

 private:
  friend class PocketsphinxStream;
  Result<std::unique_ptr<Decoder>> take_decoder();
  void give_back(std::unique_ptr<Decoder> decoder);

  PocketsphinxOptions options_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Decoder>> idle_;
};

}  // namespace talvane::localcloud
