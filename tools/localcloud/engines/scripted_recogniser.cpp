/*
 * Turns a JSON script into timed utterances and replays them as recognition results, driven only
 * by how many audio bytes arrive. parse_transcription_script checks each utterance through
 * parse_utterance, which builds words from explicit word objects (parse_word) or by spacing the
 * words of a text evenly, and it rejects utterances that overlap. ScriptedRecogniser keeps the
 * parsed script behind a shared pointer guarded by a mutex. Each stream it opens holds its own
 * copy of that pointer and counters for bytes, the current utterance, the first word not yet final
 * and the words heard. push_audio turns bytes into seconds and releases interim results as word
 * ends pass, then a final result at the utterance's final time; finalize forces heard words out as
 * final.
 */
#include "tools/localcloud/engines/scripted_recogniser.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <sstream>

namespace talvane::localcloud {
namespace {

using nlohmann::json;

// "Hello," -> "hello": the bare word a recogniser reports next to the punctuated one.
std::string bare_word(const std::string& token) {
  std::string out;
  for (char c : token) {
    auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above pass unchanged, so UTF-8 letters survive; ASCII letters are
    // lower-cased and apostrophes and hyphens kept, e.g. "Don't!" becomes "don't".
    if (u >= 0x80 || std::isalnum(u) || c == '\'' || c == '-') {
      out += static_cast<char>(u < 0x80 ? std::tolower(u) : u);
    }
  }
  // A token with nothing kept, such as "?!", is returned as it stands rather than as an empty
  // word.
  return out.empty() ? token : out;
}

// An absent member yields `fallback`, which may itself be negative and so serve as a "missing"
// marker; a present member must be a non-negative number.
Result<double> number_member(const json& object, const char* name, double fallback,
                             const std::string& where) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  if (!it->is_number()) return Error{where + "." + name + " must be a number"};
  double value = it->get<double>();
  if (value < 0) return Error{where + "." + name + " must not be negative"};
  return value;
}

std::string string_member(const json& object, const char* name) {
  auto it = object.find(name);
  // A member that is absent or not a string reads as empty, so it counts as missing rather than as
  // an error.
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<ScriptedWord> parse_word(const json& item, const std::string& where) {
  if (!item.is_object()) return Error{where + " must be an object"};
  ScriptedWord word;
  auto& w = word.final_form;
  w.word = string_member(item, "word");
  w.punctuated_word = string_member(item, "punctuated_word");
  word.interim = string_member(item, "interim");
  if (w.word.empty() && w.punctuated_word.empty()) {
    return Error{where + " needs \"word\" or \"punctuated_word\""};
  }
  if (w.word.empty()) w.word = bare_word(w.punctuated_word);
  if (w.punctuated_word.empty()) w.punctuated_word = w.word;
  // -1 marks an absent time; the check below turns it into the "needs start and end" error, while
  // 0 is accepted.
  auto start = number_member(item, "start", -1, where);
  auto end = number_member(item, "end", -1, where);
  auto confidence = number_member(item, "confidence", 0.99, where);
  if (!start) return Error{start.error()};
  if (!end) return Error{end.error()};
  if (!confidence) return Error{confidence.error()};
  if (*start < 0 || *end < 0) return Error{where + " needs \"start\" and \"end\""};
  if (*end < *start) return Error{where + ".end is before its start"};
  w.start = *start;
  w.end = *end;
  w.confidence = *confidence;
  return word;
}

// {"text": "Hello there.", "start": 0.5, "word_seconds": 0.3}: evenly spaced words.
Result<std::vector<ScriptedWord>> words_from_text(const json& item, const std::string& where) {
  auto start = number_member(item, "start", 0, where);
  auto step = number_member(item, "word_seconds", 0.3, where);
  if (!start) return Error{start.error()};
  if (!step) return Error{step.error()};
  if (*step <= 0) return Error{where + ".word_seconds must be positive"};
  std::vector<ScriptedWord> words;
  std::istringstream tokens(item["text"].get<std::string>());
  std::string token;
  while (tokens >> token) {
    ScriptedWord word;
    word.final_form.punctuated_word = token;
    word.final_form.word = bare_word(token);
    // Rounded to the microsecond so that 0.1 + 0.2 ends at 0.3, as a test would expect.
    auto at = [&](std::size_t index) {
      return std::round((*start + static_cast<double>(index) * *step) * 1e6) / 1e6;
    };
    word.final_form.start = at(words.size());
    word.final_form.end = at(words.size() + 1);
    words.push_back(std::move(word));
  }
  return words;
}

Result<ScriptedUtterance> parse_utterance(const json& item, const std::string& where) {
  if (!item.is_object()) return Error{where + " must be an object"};
  ScriptedUtterance utterance;
  auto text = item.find("text");
  auto words = item.find("words");
  // When both members are present, "text" wins and "words" is ignored.
  if (text != item.end() && text->is_string()) {
    auto made = words_from_text(item, where);
    if (!made) return Error{made.error()};
    utterance.words = std::move(*made);
  } else if (words != item.end() && words->is_array()) {
    for (std::size_t i = 0; i < words->size(); ++i) {
      auto word = parse_word((*words)[i], where + ".words[" + std::to_string(i) + "]");
      if (!word) return Error{word.error()};
      utterance.words.push_back(std::move(*word));
    }
  } else {
    return Error{where + " needs \"words\" (a list) or \"text\" (a string)"};
  }
  if (utterance.words.empty()) return Error{where + " has no words"};
  // Only end times are compared, so words may overlap or share an end.
  for (std::size_t i = 1; i < utterance.words.size(); ++i) {
    if (utterance.words[i].final_form.end < utterance.words[i - 1].final_form.end) {
      return Error{where + ".words are not in time order"};
    }
  }
  // final_at may not come before the last word's end; together with number_member this also
  // excludes negatives.
  if (item.contains("final_at")) {
    auto final_at = number_member(item, "final_at", 0, where);
    if (!final_at) return Error{final_at.error()};
    if (*final_at < utterance.words.back().final_form.end) {
      return Error{where + ".final_at is before its last word ends"};
    }
    utterance.final_at = *final_at;
  }
  return utterance;
}

// The stream keeps its own pointer to the script, so a later load leaves streams already open
// unchanged.
class ScriptedStream final : public RecognitionStream {
 public:
  ScriptedStream(std::shared_ptr<const TranscriptionScript> script, AudioFormat format)
      : script_(std::move(script)), format_(std::move(format)) {}

  std::vector<TranscriptUpdate> push_audio(std::string_view bytes) override {
    bytes_ += bytes.size();
    std::vector<TranscriptUpdate> updates;
    const double now = audio_seconds();
    while (utterance_ < script_->utterances.size()) {
      const auto& words = script_->utterances[utterance_].words;
      // The loop continues after each final, so one large push can finalise several utterances in
      // turn. For example, with 10 ms endpointing and a last word ending at 1.2 s, the final comes
      // at 1.21 s, which is 38720 bytes of 16 kHz mono.
      if (now >= final_time()) {
        updates.push_back(result(words.size(), true));
        // Endpointing of 0 still marks speech_final; only a negative value turns it off.
        updates.back().speech_final = format_.endpointing_ms >= 0;
        next_utterance();
        continue;
      }
      std::size_t heard = heard_;
      while (heard < words.size() && words[heard].final_form.end <= now) ++heard;
      if (heard > heard_) {
        heard_ = heard;
        updates.push_back(result(heard_, false));
      }
      break;
    }
    return updates;
  }

  std::vector<TranscriptUpdate> finalize() override {
    std::vector<TranscriptUpdate> updates;
    // Nothing is returned once the script is used up or when every heard word has already been
    // sent as final.
    if (utterance_ >= script_->utterances.size() || heard_ <= first_) return updates;
    updates.push_back(result(heard_, true));
    updates.back().from_finalize = true;
    first_ = heard_;
    // Moving on once every word is final stops push_audio from later sending an empty final for
    // this utterance. Otherwise the later final carries only the words from first_ on.
    if (first_ == script_->utterances[utterance_].words.size()) next_utterance();
    return updates;
  }

  double audio_seconds() const override {
    // Each sample is taken as two bytes whatever the encoding says, e.g. 16000 Hz mono is 32000
    // bytes a second; a zero rate or channel count gives 0.
    double bytes_per_second = static_cast<double>(format_.sample_rate) * 2.0 * format_.channels;
    return bytes_per_second > 0 ? static_cast<double>(bytes_) / bytes_per_second : 0;
  }

 private:
  double final_time() const {
    const auto& utterance = script_->utterances[utterance_];
    if (utterance.final_at) return *utterance.final_at;
    // An explicit final_at overrides this delay. Endpointing that is zero or negative adds no
    // delay.
    double delay = format_.endpointing_ms > 0 ? format_.endpointing_ms / 1000.0 : 0;
    return utterance.words.back().final_form.end + delay;
  }

  // Words [first_, count) of the current utterance as one result.
  TranscriptUpdate result(std::size_t count, bool is_final) const {
    const auto& words = script_->utterances[utterance_].words;
    TranscriptUpdate update;
    update.is_final = is_final;
    for (std::size_t i = first_; i < count; ++i) {
      RecognisedWord word = words[i].final_form;
      // The interim text replaces a word only in non-final results; final results always show
      // final_form.
      if (!is_final && !words[i].interim.empty()) {
        word.punctuated_word = words[i].interim;
        word.word = bare_word(words[i].interim);
      }
      update.words.push_back(std::move(word));
    }
    // An empty range leaves start and duration at 0.
    if (!update.words.empty()) {
      update.start = update.words.front().start;
      update.duration = update.words.back().end - update.start;
    }
    return update;
  }

  void next_utterance() {
    ++utterance_;
    first_ = 0;
    heard_ = 0;
  }

  std::shared_ptr<const TranscriptionScript> script_;
  AudioFormat format_;
  std::uint64_t bytes_ = 0;
  std::size_t utterance_ = 0;
  std::size_t first_ = 0;  // first word not yet reported as final
  std::size_t heard_ = 0;  // words whose end the audio has passed
};

}  // namespace

Result<TranscriptionScript> parse_transcription_script(const json& document) {
  if (!document.is_object() || !document.contains("utterances") ||
      !document["utterances"].is_array()) {
    return Error{"the script needs \"utterances\", a list"};
  }
  TranscriptionScript script;
  const auto& items = document["utterances"];
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto utterance = parse_utterance(items[i], "utterances[" + std::to_string(i) + "]");
    if (!utterance) return Error{utterance.error()};
    // Each utterance must start no earlier than the previous one's last word ends; touching is
    // allowed.
    if (!script.utterances.empty() && utterance->words.front().final_form.start <
                                          script.utterances.back().words.back().final_form.end) {
      return Error{"utterances[" + std::to_string(i) + "] starts before the one before it ends"};
    }
    script.utterances.push_back(std::move(*utterance));
  }
  return script;
}

void ScriptedRecogniser::load(TranscriptionScript script) {
  // The shared script is built before locking, so the lock covers only the pointer swap.
  auto shared = std::make_shared<const TranscriptionScript>(std::move(script));
  std::lock_guard lock(mutex_);
  script_ = std::move(shared);
}

std::unique_ptr<RecognitionStream> ScriptedRecogniser::open(const AudioFormat& format) {
  // The stream copies the current pointer under the lock, so it never sees a script half-replaced
  // by load.
  std::lock_guard lock(mutex_);
  return std::make_unique<ScriptedStream>(script_, format);
}

}  // namespace talvane::localcloud
