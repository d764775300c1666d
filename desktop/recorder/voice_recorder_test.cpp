/*
 * Drives VoiceRecordingState against a scripted input, so each test controls which setup step
 * fails, what audio arrives and when the recording thread is held. The script defaults to one
 * int16 channel at 48000 Hz, so 24000 delivered frames are exactly the half second that
 * finish_recording requires. The tests cover the start errors, the sample and its WAV bytes,
 * repeated starts and stops, both timeouts, and cleanup by the destructor.
 */
#include "desktop/recorder/voice_recorder.h"

#include <gtest/gtest.h>

#include "desktop/recorder/scripted_audio_input.h"
#include "desktop/shell/base64.h"

namespace talvane::desktop {
namespace {

using testing::ScriptedInput;
using namespace std::chrono_literals;

// Each case makes one step fail, and stop() must then find no controller, which shows the failed
// start kept nothing. An open error is passed on exactly as the host wrote it, while configuration
// and start errors get a prefix.
TEST(VoiceRecorderTest, StartFailuresReportTheirSentenceAndLeaveNoRecording) {
  struct Case {
    const char* name;
    void (*script)(ScriptedInput&);
    std::string error;
  } cases[] = {
      {"no device", [](ScriptedInput& s) { s.has_device = false; },
       "No system microphone is available"},
      {"configuration", [](ScriptedInput& s) { s.config = Error{"Device unavailable"}; },
       "Could not read microphone configuration: Device unavailable"},
      {"format",
       [](ScriptedInput& s) {
         // kOther is refused by the recorder before the host is asked to open a stream.
         s.config = InputConfig{2, 48000, SampleFormat::kOther};
       },
       "Unsupported microphone sample format"},
      {"open", [](ScriptedInput& s) { s.open_error = "Invalid number of channels"; },
       "Invalid number of channels"},
      {"start", [](ScriptedInput& s) { s.start_error = "Device busy"; },
       "Could not start microphone recording: Device busy"},
  };
  for (const auto& c : cases) {
    ScriptedInput script;
    c.script(script);
    VoiceRecordingState recorder(script.factory());
    auto started = recorder.start();
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error(), c.error) << c.name;
    EXPECT_EQ(recorder.stop().error(), "No voice recording is active") << c.name;
  }
}

TEST(VoiceRecorderTest, StopWithoutStartIsRefused) {
  ScriptedInput script;
  VoiceRecordingState recorder(script.factory());
  EXPECT_EQ(recorder.stop().error(), "No voice recording is active");
}

TEST(VoiceRecorderTest, StopReturnsTheCapturedSampleAndEndsTheRecording) {
  ScriptedInput script;
  VoiceRecordingState recorder(script.factory());
  ASSERT_TRUE(recorder.start());
  // 24000 frames of -16384 at 48000 Hz make 0.5 s, which is 48000 data bytes after the 44-byte
  // header.
  script.deliver(24000, -16384);
  auto sample = recorder.stop();
  ASSERT_TRUE(sample) << sample.error();
  EXPECT_FLOAT_EQ(sample->duration_seconds, 0.5f);
  auto wav = base64_decode(sample->base64);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->size(), 44u + 48000u);
  // The int16 value -16384 reads in as -0.5 and is written back as -16384, which is 0xC000 stored
  // little-endian.
  EXPECT_EQ(static_cast<unsigned char>((*wav)[44]) | static_cast<unsigned char>((*wav)[45]) << 8,
            0xC000);  // -16384
  // stop() returned only after the stream was released, so the count is already final.
  EXPECT_EQ(script.streams_released, 1);
  EXPECT_EQ(recorder.stop().error(), "No voice recording is active");
}

TEST(VoiceRecorderTest, StartingTwiceKeepsTheFirstRecording) {
  ScriptedInput script;
  VoiceRecordingState recorder(script.factory());
  ASSERT_TRUE(recorder.start());
  script.deliver(20000, 100);
  // The second start must not open another input: 20000 + 4000 frames reach the same buffer and
  // give 0.5 s.
  ASSERT_TRUE(recorder.start());
  script.deliver(4000, 100);
  auto sample = recorder.stop();
  ASSERT_TRUE(sample) << sample.error();
  EXPECT_FLOAT_EQ(sample->duration_seconds, 0.5f);
  EXPECT_EQ(script.hosts_made, 1);
}

TEST(VoiceRecorderTest, EachRecordingStartsWithAnEmptyBuffer) {
  ScriptedInput script;
  VoiceRecordingState recorder(script.factory());
  ASSERT_TRUE(recorder.start());
  script.deliver(30000, 100);
  ASSERT_TRUE(recorder.stop());
  // If the buffer had carried over, 30000 + 1000 frames would pass; 1000 on their own are below
  // 24000.
  ASSERT_TRUE(recorder.start());
  script.deliver(1000, 100);
  auto second = recorder.stop();
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("Recording captured too little audio ("), std::string::npos);
}

TEST(VoiceRecorderTest, ARecordingThatDoesNotStartInTimeIsGivenUp) {
  ScriptedInput script;
  // Holding the open makes start() time out after 50 ms while the thread is still setting up.
  script.hold_open = true;
  VoiceRecordingState recorder(script.factory(), {50ms, 5s});
  EXPECT_EQ(recorder.start().error(), "Microphone recording did not start in time");
  EXPECT_EQ(recorder.stop().error(), "No voice recording is active");
  // Once it gets going, the given-up recording ends on its own and releases the stream.
  script.set(&ScriptedInput::hold_open, false);
  std::unique_lock lock(script.mutex);
  EXPECT_TRUE(script.changed.wait_for(lock, 10s, [&] { return script.streams_released == 1; }));
}

TEST(VoiceRecorderTest, ARecordingThatDoesNotFinishInTimeIsGivenUp) {
  ScriptedInput script;
  VoiceRecordingState recorder(script.factory(), {3s, 50ms});
  ASSERT_TRUE(recorder.start());
  // Holding the stream's release keeps the thread from sending its result within 50 ms.
  script.set(&ScriptedInput::hold_release, true);
  EXPECT_EQ(recorder.stop().error(), "Microphone recording did not finish in time");
  // The first stop() took the controller, so this one is refused even though the thread is still
  // running.
  EXPECT_EQ(recorder.stop().error(), "No voice recording is active");
  script.set(&ScriptedInput::hold_release, false);
  std::unique_lock lock(script.mutex);
  EXPECT_TRUE(script.changed.wait_for(lock, 10s, [&] { return script.streams_released == 1; }));
}

TEST(VoiceRecorderTest, DestroyingTheStateEndsARunningRecording) {
  ScriptedInput script;
  {
    VoiceRecordingState recorder(script.factory());
    ASSERT_TRUE(recorder.start());
  }
  // No waiting is needed here: the destructor joined the thread, which had already released the
  // stream.
  EXPECT_EQ(script.streams_released, 1);
}

}  // namespace
}  // namespace talvane::desktop
