/*
 * Tests reading settings from environment variables, normalising latency mode names, applying
 * latency profiles and deriving the frame count of an audio chunk. Each environment test sets its
 * variables through ScopedEnv, so every case starts from known values and the process environment
 * is put back when the test ends. A failed read is checked through ok() and error() before any
 * field is read.
 */
#include "backend/engine/core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace talvane::engine {
namespace {

// Sets (or, with nullopt, unsets) a variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // Saves the variable's current value before changing it, so the destructor can put it back; the
  // 1 passed to setenv overwrites any existing value.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The text getenv returns may be overwritten by a later setenv, so it is copied into old_ at
    // once.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back the saved value, or unsets the variable if it had none when this object was built.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // Copying is deleted so that two objects can never restore the same variable twice.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Holds the caller's pointer, not a copy, so the name must outlive the object; every use here
  // passes a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// A value that is a whole number once trimmed gives an index, and any other non-blank value gives
// a name: "3rd mic" starts with a digit but is still a name. Blank and unset values give no
// device.
TEST(SettingsEnvironment, DeviceVariablesGiveIndexNameOrNothing) {
  struct Case {
    std::optional<std::string> value;
    std::optional<DeviceRef> expected;
  };
  const Case cases[] = {
      {"3", DeviceRef(3)},
      {" 12 ", DeviceRef(12)},
      {"MacBook Pro Microphone", DeviceRef(std::string("MacBook Pro Microphone"))},
      {"3rd mic", DeviceRef(std::string("3rd mic"))},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both device variables get the same value, so one case checks both fields.
    ScopedEnv input("AUDIO_INPUT_DEVICE", c.value);
    ScopedEnv output("AUDIO_OUTPUT_DEVICE", c.value);
    auto settings = settings_from_environment();
    // ASSERT ends the case on a failed read, so the fields of an error result are never read.
    ASSERT_TRUE(settings.ok()) << settings.error();
    EXPECT_EQ(settings->input_device, c.expected) << c.value.value_or("<unset>");
    EXPECT_EQ(settings->output_device, c.expected) << c.value.value_or("<unset>");
  }
}

// Set values replace the defaults, and numbers and flags are trimmed. A flag of " Yes " reads as
// true. With VOICE_MODE unset, voice_mode comes from VOICE_MODE_ID. source_lang is not set here
// and is expected to keep its default.
TEST(SettingsEnvironment, ReadsVariablesOverDefaults) {
  ScopedEnv rate("AUDIO_SAMPLE_RATE", " 44100 ");
  ScopedEnv wait("STREAMING_MAX_SEGMENT_WAIT_SEC", "2.5");
  ScopedEnv endpointing("DEEPGRAM_ENDPOINTING", "120");
  ScopedEnv debug("STREAMING_DEBUG_AUDIO", " Yes ");
  ScopedEnv mode("VOICE_MODE", std::nullopt);
  ScopedEnv mode_id("VOICE_MODE_ID", "standard");
  ScopedEnv empty_number("STREAMING_TICK_SEC", "");
  auto settings = settings_from_environment();
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(settings->sample_rate, 44100);
  EXPECT_DOUBLE_EQ(settings->max_segment_wait_sec, 2.5);
  // The endpointing value is kept as text, not as a number.
  EXPECT_EQ(settings->deepgram_endpointing, "120");
  EXPECT_TRUE(settings->debug_audio);
  EXPECT_EQ(settings->voice_mode, "standard");
  EXPECT_DOUBLE_EQ(settings->tick_sec, 0.03);  // an empty variable keeps the default
  EXPECT_EQ(settings->source_lang, "ru");
}

// Each bad number fails the whole read, and the error must contain the variable's name. The cases
// cover a unit suffix, a fraction for an integer, a value too large for an int, a word, "nan" and
// a trailing unit.
TEST(SettingsEnvironment, NumberThatDoesNotParseIsAnErrorNamingTheVariable) {
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"AUDIO_SAMPLE_RATE", "48k"},
      {"AUDIO_CHUNK_MS", "10.5"},
      {"STREAMING_SEGMENT_MAX_WORDS", "99999999999"},
      {"STREAMING_TICK_SEC", "fast"},
      {"STREAMING_SILENCE_FLUSH_SEC", "nan"},
      {"STREAMING_PHRASE_PAUSE_SEC", "0.3s"},
  };
  for (const auto& c : cases) {
    ScopedEnv variable(c.name, c.value);
    auto settings = settings_from_environment();
    ASSERT_FALSE(settings.ok()) << c.name << "=" << c.value;
    EXPECT_NE(settings.error().find(c.name), std::string::npos) << settings.error();
  }
}

// Names are trimmed and lower-cased, and empty or unknown names fall back to "lab".
TEST(LatencyProfile, ModeNamesNormalise) {
  EXPECT_EQ(normalize_user_latency_mode(" Fast_Interpreter\n"), "fast_interpreter");
  EXPECT_EQ(normalize_user_latency_mode("lab"), "lab");
  EXPECT_EQ(normalize_user_latency_mode(""), "lab");
  EXPECT_EQ(normalize_user_latency_mode("turbo"), "lab");
}

// The fast interpreter profile leaves latency_mode as "lab" and records itself in
// interpreter_profile.
TEST(LatencyProfile, ProfilesSetTheirTablesAndLabels) {
  Settings fast;
  fast.source_lang = "de";
  fast.input_device = 2;
  apply_latency_profile(fast, " FAST_INTERPRETER ");
  EXPECT_EQ(fast.latency_mode, "lab");
  EXPECT_EQ(fast.interpreter_profile, "fast");
  EXPECT_EQ(fast.min_chunk_words, 1);
  EXPECT_EQ(fast.segment_soft_words, 10);
  EXPECT_EQ(fast.segment_max_words, 18);
  EXPECT_EQ(fast.short_utterance_max_words, 4);
  EXPECT_DOUBLE_EQ(fast.short_pause_sec, 0.25);
  EXPECT_DOUBLE_EQ(fast.silence_flush_sec, 0.3);
  EXPECT_DOUBLE_EQ(fast.phrase_pause_sec, 0.3);
  EXPECT_DOUBLE_EQ(fast.max_segment_wait_sec, 1.2);
  EXPECT_DOUBLE_EQ(fast.tick_sec, 0.006);
  EXPECT_EQ(fast.chunk_ms, 10);
  EXPECT_EQ(fast.deepgram_endpointing, "55");
  EXPECT_EQ(fast.translation_model, "gpt-4.1-nano");
  EXPECT_DOUBLE_EQ(fast.interim_commit_sec, 0);
  EXPECT_DOUBLE_EQ(fast.stable_interim_sec, 0);
  // Profiles never touch languages or devices.
  EXPECT_EQ(fast.source_lang, "de");
  EXPECT_EQ(fast.input_device, std::optional<DeviceRef>(2));

  // Starting from a copy of the fast settings shows that the lab profile writes these values
  // itself rather than keeping whatever the settings held before.
  Settings lab = fast;
  apply_latency_profile(lab, "lab");
  EXPECT_EQ(lab.latency_mode, "lab");
  EXPECT_EQ(lab.interpreter_profile, "balanced");
  EXPECT_DOUBLE_EQ(lab.short_pause_sec, 0.3);
  EXPECT_DOUBLE_EQ(lab.silence_flush_sec, 0.45);
  EXPECT_EQ(lab.segment_max_words, 18);
}

// The frame count is sample_rate × chunk_ms / 1000, for example 44100 × 10 / 1000 = 441. At 50 Hz
// this is half a frame, and 1 is expected.
TEST(ChunkFrames, FollowsRateAndBlockLength) {
  Settings settings;
  settings.chunk_ms = 10;
  settings.sample_rate = 44100;
  EXPECT_EQ(settings.chunk_frames(), 441);
  settings.sample_rate = 48000;
  EXPECT_EQ(settings.chunk_frames(), 480);
  settings.sample_rate = 50;
  EXPECT_EQ(settings.chunk_frames(), 1);
}

}  // namespace
}  // namespace talvane::engine
