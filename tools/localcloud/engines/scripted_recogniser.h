#pragma once
// A recogniser that ignores what the audio says and plays back a script: each word is released
// once the stream has delivered audio past the word's end, and an utterance becomes final once
// the audio passes its last word by the endpointing delay (or its explicit final time).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "tools/localcloud/engines/speech_engines.h"

namespace talvane::localcloud {

struct ScriptedWord {
  RecognisedWord final_form;
  std::string interim;  // what interim results show instead, when not empty
};

struct ScriptedUtterance {
  std::vector<ScriptedWord> words;  // ordered by time
  std::optional<double> final_at;   // audio time of the final result; else endpointing rule
};

struct TranscriptionScript {
  std::vector<ScriptedUtterance> utterances;
};

// Reads the JSON form documented in the README; errors name the offending member.
Result<TranscriptionScript> parse_transcription_script(const nlohmann::json& document);

class ScriptedRecogniser final : public Recogniser {
 public:
  // Applies to streams opened afterwards. Thread-safe.
  void load(TranscriptionScript script);
  // With endpointing off an utterance is final as soon as its last word is heard, without
  // marking the end of speech.
  std::unique_ptr<RecognitionStream> open(const AudioFormat& format) override;

 private:
  std::mutex mutex_;
  std::shared_ptr<const TranscriptionScript> script_ = std::make_shared<TranscriptionScript>();
};

}  // namespace talvane::localcloud
