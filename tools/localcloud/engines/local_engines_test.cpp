// The local engines' own logic, mostly without their libraries: apertium's escaping and the
// mode-file reading, the resampler's edges, the language pair, the recogniser's punctuation; and
// the recogniser's word times over several utterances, on speech from the synthesiser.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <future>
#include <sstream>
#include <thread>

#include "tools/localcloud/engines/apertium_translator.h"
#include "tools/localcloud/engines/espeak_synthesiser.h"
#include "tools/localcloud/engines/offline_pair.h"
#include "tools/localcloud/engines/pcm_encoding.h"
#include "tools/localcloud/engines/pcm_resampler.h"
#include "tools/localcloud/engines/pocketsphinx_recogniser.h"
#include "tools/localcloud/engines/process_pipeline.h"
#include "tools/localcloud/engines/sentence_punctuation.h"
#include "tools/localcloud/engines/speech_detector.h"
#include "tools/localcloud/engines/streamed_synthesis.h"

namespace talvane::localcloud {
namespace {

TEST(ApertiumEscaping, ReservedCharactersGoBehindABackslashAndLineBreaksBecomeBlanks) {
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"hello there", "hello there"},
      {"a ^word$ here", "a \\^word\\$ here"},
      {"<b>[note]{x}", "\\<b\\>\\[note\\]\\{x\\}"},
      {"a/b @me *star #1", "a\\/b \\@me \\*star \\#1"},
      {"back\\slash", "back\\\\slash"},
      {"two\nlines\r\n", "two lines  "},
      {std::string("nul\0inside", 10), "nul inside"},
      {"¿Qué?", "¿Qué?"},  // UTF-8 passes untouched
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_for_apertium(c.text), c.escaped) << c.text;
    // What apertium hands back escaped reads as the text again (blanks at the ends trimmed).
    EXPECT_EQ(unescape_from_apertium(escape_for_apertium(c.text)),
              unescape_from_apertium(c.escaped));
  }
  EXPECT_EQ(unescape_from_apertium(" Hola \\[gato\\] \\\\ fin\n"), "Hola [gato] \\ fin");
  EXPECT_EQ(unescape_from_apertium("trailing\\"), "trailing\\");
}

TEST(ApertiumModeFile, SplitsStagesAndKeepsQuotedPathsWhole) {
  auto stages = split_pipeline(
      "lt-proc '/usr/share/a b/x.bin' | apertium-tagger -g $2 'p.prob'|lt-proc $1 'g.bin'\n");
  ASSERT_EQ(stages.size(), 3u);
  EXPECT_EQ(stages[0], (std::vector<std::string>{"lt-proc", "/usr/share/a b/x.bin"}));
  EXPECT_EQ(stages[1], (std::vector<std::string>{"apertium-tagger", "-g", "$2", "p.prob"}));
  EXPECT_EQ(stages[2], (std::vector<std::string>{"lt-proc", "$1", "g.bin"}));
  EXPECT_TRUE(split_pipeline(" | ").empty());
}

TEST(ApertiumTranslator, AMissingPairIsNamedAndOtherPairsAndOverlongTextsAreRefused) {
  ApertiumTranslator missing(ApertiumOptions{"/nonexistent/eng-spa.mode"});
  auto started = missing.start();
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("apertium-eng-spa"), std::string::npos) << started.error();

  auto refused = missing.translate({"English", "German", "hello", "", ""});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("English to Spanish only"), std::string::npos);
  EXPECT_NE(refused.error().find("German"), std::string::npos);

  // Text too long to pass through the pipes in one go is refused before it is written.
  auto too_long = missing.translate({"", "es", std::string(20000, 'a'), "", ""});
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().find("at most"), std::string::npos) << too_long.error();
}

TEST(OfflinePair, KnowsEnglishAndSpanishByCodeAndName) {
  for (const char* text : {"en", "EN", "en-US", "en_gb", "English", "english"}) {
    EXPECT_TRUE(is_english(text)) << text;
  }
  for (const char* text : {"es", "es-419", "Spanish", "espa\xc3\xb1ol"}) {
    EXPECT_TRUE(is_spanish(text)) << text;
  }
  for (const char* text : {"", "eng-spa", "enx", "de", "e"}) EXPECT_FALSE(is_english(text)) << text;
  EXPECT_FALSE(is_spanish("est"));
}

std::string s16le(const std::vector<std::int16_t>& samples) {
  std::string out;
  for (auto sample : samples) {
    auto bits = static_cast<std::uint16_t>(sample);
    out += static_cast<char>(bits & 0xFF);
    out += static_cast<char>(bits >> 8);
  }
  return out;
}

std::vector<std::int16_t> ramp(int count) {
  std::vector<std::int16_t> samples;
  for (int i = 0; i < count; ++i) samples.push_back(static_cast<std::int16_t>(i * 10));
  return samples;
}

TEST(StreamResampler, PiecesOfAnySizeGiveTheSameSamplesAsTheWhole) {
  const struct {
    int from, to, channels;
  } formats[] = {{48000, 16000, 1}, {44100, 16000, 1}, {16000, 24000, 1}, {22050, 48000, 1},
                 {48000, 16000, 2}, {16000, 16000, 1}, {8000, 16000, 3}};
  const std::string bytes = s16le(ramp(3000));
  for (const auto& f : formats) {
    SCOPED_TRACE(std::to_string(f.from) + "->" + std::to_string(f.to) + " x" +
                 std::to_string(f.channels));
    std::vector<float> whole, pieces;
    StreamResampler(f.from, f.to, f.channels).push_s16le(bytes, whole);
    StreamResampler streaming(f.from, f.to, f.channels);
    // Odd piece sizes split samples and frames between calls; empty pieces change nothing.
    const std::size_t sizes[] = {1, 0, 3, 7, 2, 1001};
    for (std::size_t at = 0, turn = 0; at < bytes.size(); ++turn) {
      std::size_t size = std::min(sizes[turn % 6], bytes.size() - at);
      streaming.push_s16le(std::string_view(bytes).substr(at, size), pieces);
      at += size;
    }
    EXPECT_EQ(pieces, whole);
    // One output sample per output period of the input's span (the last input sample closes it).
    const double frames = 3000.0 / f.channels;
    const double expected = std::floor((frames - 1) * f.to / f.from) + 1;
    EXPECT_NEAR(static_cast<double>(whole.size()), expected, 1.0);
  }
}

TEST(StreamResampler, InterpolatesBetweenNeighboursAndMixesChannels) {
  std::vector<float> same;
  StreamResampler(16000, 16000).push_s16le(s16le({0, 16384, -32768}), same);
  EXPECT_EQ(same, (std::vector<float>{0.0f, 0.5f, -1.0f}));

  // 48 kHz to 16 kHz keeps every third sample.
  std::vector<float> down;
  StreamResampler(48000, 16000).push_s16le(s16le(ramp(9)), down);
  ASSERT_EQ(down.size(), 3u);
  EXPECT_FLOAT_EQ(down[1], 30 / 32768.0f);
  EXPECT_FLOAT_EQ(down[2], 60 / 32768.0f);

  // 16 kHz to 24 kHz: the new sample between two old ones lies on the line between them.
  std::vector<float> up;
  StreamResampler(16000, 24000).push_s16le(s16le({0, 300, 600}), up);
  ASSERT_EQ(up.size(), 4u);
  EXPECT_FLOAT_EQ(up[1], 200 / 32768.0f);
  EXPECT_FLOAT_EQ(up[3], 600 / 32768.0f);

  // Stereo frames become their mean.
  std::vector<float> mixed;
  StreamResampler(16000, 16000, 2).push_s16le(s16le({1000, 3000, -200, 200}), mixed);
  EXPECT_EQ(mixed, (std::vector<float>{2000 / 32768.0f, 0.0f}));

  EXPECT_TRUE(resample({}, 22050, 24000).empty());
  EXPECT_EQ(resample({0.25f}, 22050, 22050), std::vector<float>{0.25f});
}

TEST(SpeechDetector, CountsSilenceFromTheEndOfSpeechOverTheStreamsOwnNoise) {
  SpeechDetector detector;
  // 10 ms frames: quiet noise, a tone well above it, then the noise again.
  auto frames = [&](float amplitude, int count) {
    int speaking = 0;
    for (int n = 0; n < count; ++n) {
      std::vector<float> frame(160);
      for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = amplitude * static_cast<float>(std::sin(0.3 * static_cast<double>(i + 160 * n)));
      }
      speaking += detector.push(frame.data(), frame.size()) ? 1 : 0;
    }
    return speaking;
  };
  EXPECT_EQ(frames(0.003f, 50), 0);
  EXPECT_FALSE(detector.heard_speech());
  EXPECT_EQ(frames(0.0f, 1), 0);    // digital silence is no speech either
  EXPECT_GE(frames(0.3f, 30), 27);  // everything after the 30 ms onset
  EXPECT_TRUE(detector.heard_speech());
  EXPECT_EQ(detector.silence_ms(), 0);
  EXPECT_EQ(frames(0.003f, 25), 0);
  EXPECT_EQ(detector.silence_ms(), 250);
  EXPECT_EQ(frames(0.3f, 2), 0);  // a click inside a pause does not end it
  EXPECT_EQ(detector.silence_ms(), 270);
  EXPECT_EQ(frames(0.3f, 1), 1);
  EXPECT_EQ(detector.silence_ms(), 0);
  detector.restart();
  EXPECT_FALSE(detector.heard_speech());
  EXPECT_EQ(detector.silence_ms(), 0);
}

// Each final result's words lie where their utterance was spoken in the stream, in the second
// utterance of a stream and in a stream on a decoder handed back by an earlier one.
TEST(PocketsphinxRecogniser, WordTimesAreStreamTimesInEveryUtterance) {
  EspeakSynthesiser english(EspeakOptions{"en", 150});
  ASSERT_TRUE(english.start());
  auto speech = english.synthesise({"a cup of coffee please", "", "", 16000});
  ASSERT_TRUE(speech) << speech.error();
  // One pass: 0.6 s of silence, the speech, 0.6 s of silence.
  constexpr double kQuiet = 0.6;
  std::vector<std::int16_t> pass(static_cast<std::size_t>(kQuiet * 16000), 0);
  for (float sample : *speech) {
    pass.push_back(static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
  }
  pass.resize(pass.size() + static_cast<std::size_t>(kQuiet * 16000), 0);
  const std::string bytes(reinterpret_cast<const char*>(pass.data()), pass.size() * 2);
  const double pass_seconds = static_cast<double>(pass.size()) / 16000.0;
  const double speech_seconds = static_cast<double>(speech->size()) / 16000.0;

  PocketsphinxRecogniser recogniser;
  ASSERT_TRUE(recogniser.start());
  AudioFormat format;
  format.endpointing_ms = 300;
  // The first word's start and the last word's end of each final result, over `passes` passes.
  auto finals = [&](int passes) {
    std::vector<std::pair<double, double>> spans;
    auto stream = recogniser.open(format);
    for (int n = 0; n < passes; ++n) {
      for (std::size_t at = 0; at < bytes.size(); at += 320) {
        for (const auto& update : stream->push_audio(std::string_view(bytes).substr(at, 320))) {
          if (update.is_final && !update.words.empty()) {
            spans.emplace_back(update.words.front().start, update.words.back().end);
          }
        }
      }
    }
    return spans;
  };
  auto spoken_in_pass = [&](const std::pair<double, double>& span, int n) {
    const double from = n * pass_seconds + kQuiet - 0.1;
    const double to = n * pass_seconds + kQuiet + 0.1 + speech_seconds;
    return span.first >= from && span.first < to && span.second > from && span.second <= to;
  };
  const auto first = finals(2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(spoken_in_pass(first[0], 0)) << first[0].first << " to " << first[0].second;
  EXPECT_TRUE(spoken_in_pass(first[1], 1)) << first[1].first << " to " << first[1].second;
  const auto again = finals(1);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(spoken_in_pass(again[0], 0)) << again[0].first << " to " << again[0].second;
}

// Hands over 4 samples, waits until the test lets it go on, then hands over 3 more (or fails).
class SteppedSynthesiser final : public Synthesiser {
 public:
  Result<std::vector<float>> synthesise(const SpeechRequest&) override { return Error{"unused"}; }
  Status synthesise_stream(const SpeechRequest& request, const SampleSink& sink) override {
    if (request.text == "refuse") return Error{"refused"};
    sink(std::vector<float>(4, 0.5f));
    go_on.get_future().wait();
    if (request.text == "fail midway") return Error{"broke"};
    sink(std::vector<float>(3, -0.5f));
    return ok_status();
  }
  std::promise<void> go_on;
};

TEST(SentencePunctuation, SentenceCaseAndAnEndThatAsksOrTells) {
  const struct {
    std::string words;
    bool ends_utterance;
    std::string punctuated;
  } cases[] = {
      {"i would like a cup of coffee please", true, "I would like a cup of coffee please."},
      {"where is the train station", true, "Where is the train station?"},
      {"can you help me", true, "Can you help me?"},
      {"tell me where it is", true, "Tell me where it is."},
      {"so i think i'm late", true, "So I think I'm late."},
      {"where is the", false, "Where is the"},  // not over: no end yet
      {"hello", true, "Hello."},
      {"ice is cold", true, "Ice is cold."},  // only the pronoun, not every word with an i
  };
  for (const auto& c : cases) {
    std::vector<RecognisedWord> words;
    std::istringstream split(c.words);
    for (std::string word; split >> word;) {
      RecognisedWord recognised;
      recognised.word = word;
      words.push_back(recognised);
    }
    punctuate_utterance(words, c.ends_utterance);
    std::string punctuated;
    for (const auto& word : words) {
      EXPECT_FALSE(word.word.empty());
      punctuated += (punctuated.empty() ? "" : " ") + word.punctuated_word;
    }
    EXPECT_EQ(punctuated, c.punctuated) << c.words;
  }
  std::vector<RecognisedWord> none;
  punctuate_utterance(none, true);
  EXPECT_TRUE(none.empty());
}

TEST(StreamedSynthesis, HandsOutAudioBeforeTheEngineFinishes) {
  SteppedSynthesiser engine;
  auto stream = StreamedSynthesis::start(engine, {"hola", "v", "es", 24000}, encode_s16le, 4);
  ASSERT_TRUE(stream) << stream.error();
  // Two chunks of 2 samples while the engine is still waiting to go on.
  EXPECT_EQ((*stream)->next(), encode_s16le({0.5f, 0.5f}));
  EXPECT_EQ((*stream)->next(), encode_s16le({0.5f, 0.5f}));
  engine.go_on.set_value();
  EXPECT_EQ((*stream)->next(), encode_s16le({-0.5f, -0.5f}));
  EXPECT_EQ((*stream)->next(), encode_s16le({-0.5f}));  // the short last chunk
  EXPECT_EQ((*stream)->next(), std::nullopt);
}

TEST(StreamedSynthesis, ARefusalIsAnErrorAndAFailureMidwayKeepsTheAudioMade) {
  SteppedSynthesiser refusing;
  auto refused = StreamedSynthesis::start(refusing, {"refuse", "v", "es", 24000}, encode_s16le, 4);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refused");

  SteppedSynthesiser failing;
  failing.go_on.set_value();
  auto stream =
      StreamedSynthesis::start(failing, {"fail midway", "v", "es", 24000}, encode_s16le, 100);
  ASSERT_TRUE(stream);
  EXPECT_EQ((*stream)->next(), encode_s16le(std::vector<float>(4, 0.5f)));
  EXPECT_EQ((*stream)->next(), std::nullopt);
}

// Speaks on and on, a sample a millisecond, until its audio is refused (or 10 s pass).
class EndlessSynthesiser final : public Synthesiser {
 public:
  Result<std::vector<float>> synthesise(const SpeechRequest&) override { return Error{"unused"}; }
  Status synthesise_stream(const SpeechRequest&, const SampleSink& sink) override {
    for (int i = 0; i < 10000; ++i) {
      if (!sink({0.1f})) {
        told_to_stop = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ok_status();
  }
  std::atomic<bool> told_to_stop{false};
};

TEST(StreamedSynthesis, ALeftStreamStopsTheEngine) {
  EndlessSynthesiser engine;
  auto stream = StreamedSynthesis::start(engine, {"hola", "v", "es", 24000}, encode_s16le, 4);
  ASSERT_TRUE(stream);
  // The client went away: dropping the stream refuses the engine's next audio and waits for it.
  stream->reset();
  EXPECT_TRUE(engine.told_to_stop);
}

}  // namespace
}  // namespace talvane::localcloud
