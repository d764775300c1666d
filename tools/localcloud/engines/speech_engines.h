#pragma once
// What the emulated providers need from a speech engine, one interface per kind. The protocol
// code (websocket transcription, language model, speech synthesis) talks only to these, so a
// real local engine can replace a scripted one without touching the wire formats.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace talvane::localcloud {

// ---- Recognition ----

// What the client announced for its audio stream.
struct AudioFormat {
  std::string encoding = "linear16";
  int sample_rate = 16000;
  int channels = 1;
  std::string language;
  std::string model;
  // Silence after speech that ends an utterance; negative when the client turned it off.
  int endpointing_ms = 10;
};

struct RecognisedWord {
  std::string word;             // lower-case, no punctuation
  std::string punctuated_word;  // as it would be written
  double start = 0;             // seconds of stream audio
  double end = 0;
  double confidence = 0.99;
};

// One recognition result: provisional words of the current utterance, or its final words.
struct TranscriptUpdate {
  bool is_final = false;
  bool speech_final = false;   // the utterance ended because the speaker paused
  bool from_finalize = false;  // forced out by the client's request to finish
  double start = 0;            // stream time the result covers from
  double duration = 0;
  std::vector<RecognisedWord> words;
};

// The recogniser's state for one audio stream. Called from one thread at a time.
class RecognitionStream {
 public:
  virtual ~RecognitionStream() = default;
  // Takes the next bytes of audio (whole or partial samples) and returns what became known.
  virtual std::vector<TranscriptUpdate> push_audio(std::string_view bytes) = 0;
  // Returns everything still pending as final results; the stream then has nothing left.
  virtual std::vector<TranscriptUpdate> finalize() = 0;
  // Seconds of audio received so far.
  virtual double audio_seconds() const = 0;
};

class Recogniser {
 public:
  virtual ~Recogniser() = default;
  // Whether streams in this format can be served; the error is the sentence for the client.
  virtual Status accepts(const AudioFormat& /*format*/) const { return ok_status(); }
  virtual std::unique_ptr<RecognitionStream> open(const AudioFormat& format) = 0;
};

// ---- Translation ----

struct TranslationRequest {
  std::string source_language;  // empty when the source is detected
  std::string target_language;
  std::string text;  // the text to translate
  std::string context;
  std::string previous_translation;
};

class Translator {
 public:
  virtual ~Translator() = default;
  // Thread-safe.
  virtual Result<std::string> translate(const TranslationRequest& request) = 0;
};

// ---- Synthesis ----

struct SpeechRequest {
  std::string text;
  std::string voice_id;
  std::string language;
  int sample_rate = 24000;
};

// Takes the next piece of audio; returns false to stop the synthesis early.
using SampleSink = std::function<bool(std::vector<float>)>;

class Synthesiser {
 public:
  virtual ~Synthesiser() = default;
  // Mono samples in [-1, 1] at the requested rate. Thread-safe.
  virtual Result<std::vector<float>> synthesise(const SpeechRequest& request) = 0;
  // The same audio in pieces, each handed to `sink` as soon as it is made. An engine that makes
  // its audio all at once hands it over in one piece.
  virtual Status synthesise_stream(const SpeechRequest& request, const SampleSink& sink) {
    auto samples = synthesise(request);
    if (!samples) return Error{samples.error()};
    sink(std::move(*samples));
    return ok_status();
  }
};

}  // namespace talvane::localcloud
