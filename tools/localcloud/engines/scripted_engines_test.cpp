/*
 * Checks the scripted recogniser, the scripted translator, the translation-prompt parser, the tone
 * synthesiser and the PCM helpers against fixed inputs. The recogniser tests push silent audio
 * into a stream and note the stream's audio time at each update, so every timing is checked in
 * audio time and none in wall time. A bytes-only clock lets zero-filled blocks stand for speech,
 * because the script decides the words. Script-parsing failures are checked by matching part of
 * the error text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

#include "tools/localcloud/engines/pcm_encoding.h"
#include "tools/localcloud/engines/scripted_recogniser.h"
#include "tools/localcloud/engines/scripted_translator.h"
#include "tools/localcloud/engines/tone_synthesiser.h"
#include "tools/localcloud/openai/openai_responses.h"

namespace talvane::localcloud {
namespace {

using nlohmann::json;

// `at` is read right after the push that produced the update, so it is the end of that block and
// can trail the scripted time by up to one block.
struct Timed {
  double at;  // audio seconds when the update came out
  TranscriptUpdate update;
};

// Joins the punctuated forms with single spaces, which gives the text a client would display.
std::string words_of(const TranscriptUpdate& update) {
  std::string out;
  for (const auto& word : update.words) out += (out.empty() ? "" : " ") + word.punctuated_word;
  return out;
}

// Feeds `seconds` of 16 kHz mono audio in 10 ms blocks and notes when each update appears.
std::vector<Timed> feed(RecognitionStream& stream, double seconds, int rate = 16000,
                        int channels = 1) {
  std::vector<Timed> out;
  // Each block holds 10 ms of audio: rate / 100 frames at 2 bytes per sample per channel, for
  // example 320 bytes at 16 kHz mono.
  std::string block(static_cast<std::size_t>(rate / 100 * 2 * channels), '\0');
  // The 1e-9 margin stops rounding in audio_seconds from adding one block beyond `seconds`.
  while (stream.audio_seconds() + 1e-9 < seconds) {
    for (auto& update : stream.push_audio(block)) out.push_back({stream.audio_seconds(), update});
  }
  return out;
}

TranscriptionScript script(const json& document) {
  auto parsed = parse_transcription_script(document);
  // On a parse failure the test is marked failed and gets an empty script, so it runs on and fails
  // its own checks.
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
  return parsed.ok() ? *parsed : TranscriptionScript{};
}

// These tests pass -1 as endpointing_ms to mean endpointing is off.
AudioFormat format(int endpointing_ms, int rate = 16000, int channels = 1) {
  AudioFormat f;
  f.sample_rate = rate;
  f.channels = channels;
  f.endpointing_ms = endpointing_ms;
  return f;
}

TEST(ScriptedRecogniser, ReleasesWordsByAudioTimeAndFinalisesAfterTheEndpointingDelay) {
  ScriptedRecogniser recogniser;
  recogniser.load(script(json::parse(R"({"utterances": [
      {"words": [{"word": "hello", "punctuated_word": "Hello,", "start": 0.1, "end": 0.4},
                 {"word": "there", "interim": "their", "start": 0.45, "end": 0.7}]},
      {"text": "How are you?", "start": 1.0, "word_seconds": 0.2}]})")));
  auto stream = recogniser.open(format(300));
  auto updates = feed(*stream, 2.0);

  // A word comes out when the audio reaches its end time. The first utterance ends at 0.7 s, and
  // 300 ms of endpointing puts its final at 1.0 s. The second utterance starts at 1.0 s with 0.2 s
  // per word, so "How", "are" and "you?" end at 1.2, 1.4 and 1.6 s, and its final comes at 1.9 s.
  std::vector<std::tuple<double, bool, bool, std::string>> expected = {
      {0.40, false, false, "Hello,"},     {0.70, false, false, "Hello, their"},
      {1.00, true, true, "Hello, there"}, {1.20, false, false, "How"},
      {1.40, false, false, "How are"},    {1.60, false, false, "How are you?"},
      {1.90, true, true, "How are you?"},
  };
  ASSERT_EQ(updates.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto [at, is_final, speech_final, text] = expected[i];
    // The 0.0101 tolerance allows one 10 ms block of lag.
    EXPECT_NEAR(updates[i].at, at, 0.0101) << i;
    EXPECT_EQ(updates[i].update.is_final, is_final) << i;
    EXPECT_EQ(updates[i].update.speech_final, speech_final) << i;
    EXPECT_EQ(words_of(updates[i].update), text) << i;
  }
  // The interim spelling "their" gives way to the scripted word "there" in the final.
  EXPECT_EQ(updates[2].update.words[1].word, "there");
  EXPECT_EQ(updates[4].update.words[1].word, "are");
  EXPECT_NEAR(updates[4].update.words[1].start, 1.2, 1e-9);
  EXPECT_NEAR(updates[4].update.words[1].end, 1.4, 1e-9);
}

TEST(ScriptedRecogniser, AudioTimeCountsBytesAtTheAnnouncedRateAndChannels) {
  ScriptedRecogniser recogniser;
  recogniser.load(script(json::parse(R"({"utterances": [{"text": "one", "start": 0.5,
                                          "word_seconds": 0.5}]})")));
  for (auto [rate, channels] : {std::pair{16000, 1}, {48000, 1}, {24000, 2}}) {
    auto stream = recogniser.open(format(-1, rate, channels));
    // Odd-sized pieces split samples; only the byte count matters.
    std::string piece(777, '\0');
    double final_at = -1;
    // The 3-second cap stops the loop if no final ever comes.
    while (final_at < 0 && stream->audio_seconds() < 3) {
      for (auto& update : stream->push_audio(piece)) {
        if (update.is_final) final_at = stream->audio_seconds();
      }
    }
    // At 16 kHz mono one piece is 777 / 32000, about 0.024 s. The word ends at 1.0 s, and time
    // only advances a piece at a time, so the final must arrive within one piece after that.
    double piece_seconds = 777.0 / (rate * 2.0 * channels);
    EXPECT_GE(final_at, 1.0) << rate << "x" << channels;
    EXPECT_LT(final_at, 1.0 + piece_seconds + 1e-9) << rate << "x" << channels;
  }
}

TEST(ScriptedRecogniser, EndpointingOffFinalisesAtTheLastWordWithoutSpeechFinal) {
  ScriptedRecogniser recogniser;
  recogniser.load(script(json::parse(R"({"utterances": [{"text": "a b", "start": 0}]})")));
  auto updates = feed(*recogniser.open(format(-1)), 1.0);
  ASSERT_FALSE(updates.empty());
  EXPECT_TRUE(updates.back().update.is_final);
  EXPECT_FALSE(updates.back().update.speech_final);
  // With endpointing off, the final comes when the last word ends (0.6 s here), and speech_final
  // stays false.
  EXPECT_NEAR(updates.back().at, 0.6, 0.0101);
}

TEST(ScriptedRecogniser, ExplicitFinalTimeOverridesEndpointing) {
  ScriptedRecogniser recogniser;
  recogniser.load(script(json::parse(R"({"utterances": [{"text": "a", "final_at": 1.5}]})")));
  // final_at at 1.5 s overrides the 10 ms endpointing. The two updates are the interim with "a"
  // and then the final.
  auto updates = feed(*recogniser.open(format(10)), 2.0);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_NEAR(updates[1].at, 1.5, 0.0101);
}

TEST(ScriptedRecogniser, FinalizeForcesOutTheHeardWordsAndTheRestFollowsLater) {
  ScriptedRecogniser recogniser;
  recogniser.load(script(json::parse(R"({"utterances": [{"text": "a b c d", "start": 0}]})")));
  auto stream = recogniser.open(format(100));
  feed(*stream, 0.65);  // "a" and "b" heard
  auto forced = stream->finalize();
  ASSERT_EQ(forced.size(), 1u);
  EXPECT_TRUE(forced[0].is_final);
  EXPECT_TRUE(forced[0].from_finalize);
  EXPECT_EQ(words_of(forced[0]), "a b");
  // A second finalize with no new words heard returns nothing.
  EXPECT_TRUE(stream->finalize().empty());  // nothing new heard

  auto rest = feed(*stream, 2.0);
  ASSERT_FALSE(rest.empty());
  // After the forced final, the rest starts a new utterance holding only the words not yet sent,
  // so "a b" does not come out again.
  EXPECT_EQ(words_of(rest.front().update), "c");
  EXPECT_EQ(words_of(rest.back().update), "c d");
  EXPECT_TRUE(rest.back().update.is_final);
}

TEST(ScriptedRecogniser, ALoadedScriptAppliesOnlyToStreamsOpenedAfterwards) {
  ScriptedRecogniser recogniser;
  // A stream opened before any script is loaded produces no updates even after a load.
  auto before = recogniser.open(format(10));
  recogniser.load(script(json::parse(R"({"utterances": [{"text": "x", "start": 0}]})")));
  EXPECT_TRUE(feed(*before, 1.0).empty());
  EXPECT_FALSE(feed(*recogniser.open(format(10)), 1.0).empty());
}

TEST(ScriptedRecogniser, RejectsBadScriptsNamingTheProblem) {
  struct Case {
    const char* script;
    const char* message_part;
  };
  // Each case pairs a bad script with a part of the message it must produce.
  const Case cases[] = {
      {R"({})", "utterances"},
      {R"({"utterances": [{}]})", "utterances[0] needs"},
      {R"({"utterances": [{"words": []}]})", "has no words"},
      {R"({"utterances": [{"words": [{"word": "a", "end": 1}]}]})", "needs \"start\""},
      {R"({"utterances": [{"words": [{"word": "a", "start": 2, "end": 1}]}]})", "before its start"},
      {R"({"utterances": [{"words": [{"start": 0, "end": 1}]}]})", "needs \"word\""},
      {R"({"utterances": [{"words": [{"word": "a", "start": "0", "end": 1}]}]})", "number"},
      {R"({"utterances": [{"words": [{"word": "a", "start": 0, "end": 2},
                                     {"word": "b", "start": 0, "end": 1}]}]})",
       "time order"},
      {R"({"utterances": [{"text": "a b", "start": 0}, {"text": "c", "start": 0.3}]})",
       "utterances[1] starts before"},
      {R"({"utterances": [{"text": "a", "word_seconds": 0}]})", "positive"},
      {R"({"utterances": [{"text": "a", "start": 0, "final_at": 0.1}]})", "final_at"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_transcription_script(json::parse(c.script));
    ASSERT_FALSE(parsed.ok()) << c.script;
    EXPECT_NE(parsed.error().find(c.message_part), std::string::npos)
        << c.script << " -> " << parsed.error();
  }
}

TEST(ScriptedTranslator, MappingFirstThenTheTransform) {
  ScriptedTranslator translator;
  auto script =
      parse_translation_script(json::parse(R"({"mapping": {"hola  mundo": "hello world"}})"));
  ASSERT_TRUE(script.ok());
  translator.load(*script);
  TranslationRequest request{"Spanish", "English", " hola mundo ", "", ""};
  // The mapping key, with its double space, matches the padded, single-spaced text, so spacing is
  // evened out before the lookup.
  EXPECT_EQ(*translator.translate(request), "hello world");
  request.text = "buenos  días";
  // Text that has no mapping falls back to the tagged form: the target language in brackets, then
  // the text with its runs of spaces made single.
  EXPECT_EQ(*translator.translate(request), "[English] buenos días");

  struct Case {
    const char* transform;
    const char* expected;
  };
  // "echo" keeps the double space, and "upper" leaves the "í" as it is, so only ASCII letters
  // change case.
  for (auto [transform, expected] : {Case{"echo", "buenos  días"}, Case{"upper", "BUENOS  DíAS"},
                                     Case{"empty", ""}, Case{"tagged", "[English] buenos días"}}) {
    auto parsed = parse_translation_script(json{{"transform", transform}});
    ASSERT_TRUE(parsed.ok()) << transform;
    translator.load(*parsed);
    EXPECT_EQ(*translator.translate(request), expected) << transform;
  }
  // Three inputs are rejected: an unknown transform, a mapping value that is not a string, and a
  // document that is not an object.
  EXPECT_FALSE(parse_translation_script(json{{"transform", "rot13"}}).ok());
  EXPECT_FALSE(parse_translation_script(json{{"mapping", {{"a", 1}}}}).ok());
  EXPECT_FALSE(parse_translation_script(json::array()).ok());
}

TEST(TranslationPrompt, ReadsLanguagesSectionsAndTheNewChunk) {
  std::string prompt =
      "You are a live simultaneous interpreter from Russian into English.\n"
      "The speaker is giving ONE continuous stream of thought, split into chunks by the app.\n"
      "If NEW_CHUNK is incomplete, produce a natural partial translation that can continue "
      "smoothly.\n\nSOURCE_CONTEXT:\nя думаю\n\nPREVIOUS_TRANSLATION:\n(none)\n\nNEW_CHUNK:\n"
      "что мы пойдём";
  auto request = parse_translation_prompt(prompt);
  EXPECT_EQ(request.source_language, "Russian");
  EXPECT_EQ(request.target_language, "English");
  EXPECT_EQ(request.context, "я думаю");
  // A section that reads "(none)" comes back as an empty string.
  EXPECT_EQ(request.previous_translation, "");
  EXPECT_EQ(request.text, "что мы пойдём");

  auto detected = parse_translation_prompt(
      "The source language may vary. Detect it from NEW_CHUNK and translate it into German.\n\n"
      "SOURCE_CONTEXT:\n(none)\n\nPREVIOUS_TRANSLATION:\nHallo\n\nNEW_CHUNK:\nhow are\nyou");
  // A prompt that asks for the language to be detected leaves the source language empty.
  EXPECT_EQ(detected.source_language, "");
  EXPECT_EQ(detected.target_language, "German");
  EXPECT_EQ(detected.previous_translation, "Hallo");
  EXPECT_EQ(detected.text, "how are\nyou");

  // A prompt without any of the sections is taken whole as the text.
  EXPECT_EQ(parse_translation_prompt("just translate this").text, "just translate this");
}

TEST(ToneSynthesiser, LengthFollowsTheCharacterCountAndSamplesStayInRange) {
  ToneSynthesiser synthesiser;
  synthesiser.set_ms_per_character(50);
  auto samples = synthesiser.synthesise({"héllo", "voice-1", "es", 24000});
  ASSERT_TRUE(samples.ok());
  // 5 characters × 50 ms × 24 samples per ms at 24 kHz gives 6000 samples. Characters are counted,
  // not UTF-8 bytes.
  EXPECT_EQ(samples->size(), 5u * 50 * 24);  // "é" is one character
  for (float s : *samples) ASSERT_LE(std::fabs(s), 1.0f);
  EXPECT_EQ(synthesiser.sample_count("héllo", 24000), samples->size());
  auto other = synthesiser.synthesise({"héllo", "voice-2", "es", 24000});
  // The voice does not change the length.
  EXPECT_EQ(other->size(), samples->size());
  EXPECT_FALSE(synthesiser.synthesise({"a", "v", "", 0}).ok());
}

TEST(PcmEncoding, FloatAndSixteenBitLittleEndian) {
  std::string f32 = encode_f32le({0.5f, -1.0f});
  ASSERT_EQ(f32.size(), 8u);
  float back[2];
  // Reading the floats back with memcpy relies on the host being little-endian.
  std::memcpy(back, f32.data(), 8);  // the machine is little-endian
  EXPECT_EQ(back[0], 0.5f);
  EXPECT_EQ(back[1], -1.0f);

  std::string s16 = encode_s16le({1.5f, -2.0f, 0.0f, 0.5f});
  ASSERT_EQ(s16.size(), 8u);
  auto sample = [&](int i) {
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(s16[i * 2]) |
                                     (static_cast<std::uint8_t>(s16[i * 2 + 1]) << 8));
  };
  // 1.5 is clipped to 1 and gives 32767, -2 gives -32767, and 0.5 gives 16383.5, which truncates
  // to 16383.
  EXPECT_EQ(sample(0), 32767);
  EXPECT_EQ(sample(1), -32767);
  EXPECT_EQ(sample(2), 0);
  EXPECT_EQ(sample(3), 16383);

  // Ten bytes in 4-byte chunks split as 4, 4 and 2.
  auto chunks = split_chunks(std::string(10, 'x'), 4);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2].size(), 2u);
  EXPECT_TRUE(split_chunks("", 4).empty());
}

}  // namespace
}  // namespace talvane::localcloud
