#include "tools/localcloud/engines/pocketsphinx_recogniser.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "tools/localcloud/engines/offline_pair.h"
#include "tools/localcloud/engines/pcm_resampler.h"
#include "tools/localcloud/engines/sentence_punctuation.h"
#include "tools/localcloud/engines/speech_detector.h"

namespace talvane::localcloud {

namespace {

constexpr int kModelRate = 16000;
constexpr double kFrameSeconds = 0.01;  // the model's 100 frames a second

// "<s>", "</s>", "<sil>", "[NOISE]", "++BREATH++": markers, not words.
bool is_marker(const std::string& word) {
  return word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+';
}

// "read(2)" -> "read": the dictionary's second pronunciation is still the same word.
std::string bare(std::string word) {
  if (auto paren = word.find('('); paren != std::string::npos && paren > 0) word.resize(paren);
  return word;
}

}  // namespace

// One loaded pocketsphinx decoder; not shared between streams.
class PocketsphinxRecogniser::Decoder {
 public:
  static Result<std::unique_ptr<Decoder>> load(const std::string& model_dir) {
    namespace fs = std::filesystem;
    const std::string hmm = model_dir + "/en-us";
    const std::string lm = model_dir + "/en-us.lm.bin";
    const std::string dict = model_dir + "/cmudict-en-us.dict";
    for (const auto& path : {hmm, lm, dict}) {
      if (!fs::exists(path)) {
        return Error{"pocketsphinx's en-us model is not installed (no " + path +
                     "); install pocketsphinx-en-us"};
      }
    }
    // Every frame is decoded (silence too), so frame numbers stay stream times; where speech
    // is comes from our own detector. The second pass at the utterance's end (-fwdflat) stays:
    // without it the end is heard sooner, but over a dozen spoken sentences twice as many words
    // came out wrong (bench/offline_accuracy.sh).
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                   "-dict", dict.c_str(), "-logfn", "/dev/null", "-remove_silence",
                                   "no", "-vad_postspeech", "20", nullptr);
    if (config == nullptr) return Error{"pocketsphinx refused its settings"};
    ps_decoder_t* decoder = ps_init(config);
    if (decoder == nullptr) {
      cmd_ln_free_r(config);
      return Error{"pocketsphinx could not load the en-us model"};
    }
    return std::unique_ptr<Decoder>(new Decoder(config, decoder));
  }

  ~Decoder() {
    ps_free(decoder_);
    cmd_ln_free_r(config_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  ps_decoder_t* get() const { return decoder_; }

 private:
  Decoder(cmd_ln_t* config, ps_decoder_t* decoder) : config_(config), decoder_(decoder) {}
  cmd_ln_t* config_;
  ps_decoder_t* decoder_;
};

class PocketsphinxStream final : public RecognitionStream {
 public:
  PocketsphinxStream(PocketsphinxRecogniser& owner,
                     std::unique_ptr<PocketsphinxRecogniser::Decoder> decoder,
                     const AudioFormat& format, const PocketsphinxOptions& options)
      : owner_(owner),
        decoder_(std::move(decoder)),
        format_(format),
        options_(options),
        resampler_(format.sample_rate, kModelRate, format.channels) {
    ps_start_utt(decoder_->get());
  }

  ~PocketsphinxStream() override {
    ps_end_utt(decoder_->get());
    owner_.give_back(std::move(decoder_));
  }

  std::vector<TranscriptUpdate> push_audio(std::string_view bytes) override {
    bytes_ += bytes.size();
    std::vector<float> samples;
    resampler_.push_s16le(bytes, samples);
    std::vector<TranscriptUpdate> updates;
    // Fed in 10 ms frames, so speech and silence are noticed within a frame of happening.
    constexpr std::size_t kFrame = kModelRate / 100;
    for (std::size_t at = 0; at < samples.size(); at += kFrame) {
      std::size_t count = std::min(kFrame, samples.size() - at);
      feed(samples.data() + at, count, updates);
    }
    return updates;
  }

  std::vector<TranscriptUpdate> finalize() override {
    std::vector<TranscriptUpdate> updates;
    auto update = end_utterance();
    if (!update.words.empty()) {
      update.from_finalize = true;
      updates.push_back(std::move(update));
    }
    return updates;
  }

  double audio_seconds() const override {
    double bytes_per_second = static_cast<double>(format_.sample_rate) * 2.0 * format_.channels;
    return bytes_per_second > 0 ? static_cast<double>(bytes_) / bytes_per_second : 0;
  }

 private:
  double model_seconds() const { return static_cast<double>(samples_) / kModelRate; }

  void feed(const float* samples, std::size_t count, std::vector<TranscriptUpdate>& updates) {
    std::vector<std::int16_t> pcm(count);
    for (std::size_t i = 0; i < count; ++i) {
      float clipped = std::clamp(samples[i], -1.0f, 1.0f);
      pcm[i] = static_cast<std::int16_t>(clipped * 32767.0f);
    }
    ps_process_raw(decoder_->get(), pcm.data(), pcm.size(), FALSE, FALSE);
    samples_ += count;
    const double now = model_seconds();
    const bool speaking = detector_.push(samples, count);
    if (!detector_.heard_speech()) return;
    if (speaking) {
      if (now - last_interim_ >= options_.interim_interval_ms / 1000.0) {
        last_interim_ = now;
        auto interim = current_words();
        if (!interim.words.empty() && interim_text(interim) != last_interim_text_) {
          last_interim_text_ = interim_text(interim);
          updates.push_back(std::move(interim));
        }
      }
      return;
    }
    const bool marked = format_.endpointing_ms >= 0;
    const int wait_ms = marked ? std::max(format_.endpointing_ms, options_.shortest_pause_ms)
                               : options_.unmarked_end_ms;
    if (detector_.silence_ms() < wait_ms) return;
    auto final_update = end_utterance();
    if (!final_update.words.empty()) {
      final_update.speech_final = marked;
      updates.push_back(std::move(final_update));
    }
  }

  static std::string interim_text(const TranscriptUpdate& update) {
    std::string text;
    for (const auto& word : update.words) text += word.word + " ";
    return text;
  }

  // The words of the current utterance so far, with stream times; `ends_utterance` when they
  // are all of it.
  TranscriptUpdate current_words(bool ends_utterance = false) const {
    TranscriptUpdate update;
    std::int32_t score = 0;
    if (ps_get_hyp(decoder_->get(), &score) == nullptr) return update;
    // pocketsphinx numbers the segments' frames on from the decoder's earlier utterances; the
    // first segment (the utterance's start marker) begins at the utterance's first frame.
    std::optional<int> first_frame;
    for (ps_seg_t* seg = ps_seg_iter(decoder_->get()); seg != nullptr; seg = ps_seg_next(seg)) {
      std::string word = ps_seg_word(seg);
      int start_frame = 0, end_frame = 0;
      ps_seg_frames(seg, &start_frame, &end_frame);
      if (!first_frame) first_frame = start_frame;
      if (is_marker(word)) continue;
      RecognisedWord recognised;
      recognised.word = bare(word);
      recognised.start = utterance_start_ + (start_frame - *first_frame) * kFrameSeconds;
      recognised.end = utterance_start_ + (end_frame + 1 - *first_frame) * kFrameSeconds;
      // pocketsphinx's word posteriors need a lattice pass that costs more than the decoding
      // of the utterance's end, so every word gets one fixed, plausible confidence.
      recognised.confidence = 0.9;
      update.words.push_back(std::move(recognised));
    }
    punctuate_utterance(update.words, ends_utterance);
    if (!update.words.empty()) {
      update.start = update.words.front().start;
      update.duration = update.words.back().end - update.start;
    }
    return update;
  }

  // Ends the utterance, returns its words as a final result and starts the next one.
  TranscriptUpdate end_utterance() {
    ps_end_utt(decoder_->get());
    TranscriptUpdate update = current_words(true);
    update.is_final = true;
    ps_start_utt(decoder_->get());
    utterance_start_ = model_seconds();
    detector_.restart();
    last_interim_ = model_seconds();
    last_interim_text_.clear();
    return update;
  }

  PocketsphinxRecogniser& owner_;
  std::unique_ptr<PocketsphinxRecogniser::Decoder> decoder_;
  AudioFormat format_;
  PocketsphinxOptions options_;
  StreamResampler resampler_;
  std::uint64_t bytes_ = 0;
  std::uint64_t samples_ = 0;  // at 16 kHz
  double utterance_start_ = 0;
  SpeechDetector detector_;
  double last_interim_ = 0;
  std::string last_interim_text_;
};

PocketsphinxRecogniser::PocketsphinxRecogniser(PocketsphinxOptions options)
    : options_(std::move(options)) {}

PocketsphinxRecogniser::~PocketsphinxRecogniser() = default;

Status PocketsphinxRecogniser::start() {
  auto decoder = take_decoder();
  if (!decoder) return Error{decoder.error()};
  give_back(std::move(*decoder));
  return ok_status();
}

Status PocketsphinxRecogniser::accepts(const AudioFormat& format) const {
  // "multi" asks the provider to detect the language; offline it is English.
  if (!format.language.empty() && format.language != "multi" && !is_english(format.language)) {
    return Error{offline_pair_error(format.language, "es")};
  }
  if (format.encoding != "linear16") return Error{"the offline recogniser takes linear16 audio"};
  return ok_status();
}

std::unique_ptr<RecognitionStream> PocketsphinxRecogniser::open(const AudioFormat& format) {
  auto decoder = take_decoder();
  if (!decoder) return nullptr;
  return std::make_unique<PocketsphinxStream>(*this, std::move(*decoder), format, options_);
}

Result<std::unique_ptr<PocketsphinxRecogniser::Decoder>> PocketsphinxRecogniser::take_decoder() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto decoder = std::move(idle_.back());
      idle_.pop_back();
      return decoder;
    }
  }
  return Decoder::load(options_.model_dir);
}

void PocketsphinxRecogniser::give_back(std::unique_ptr<Decoder> decoder) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(decoder));
}

}  // namespace talvane::localcloud
