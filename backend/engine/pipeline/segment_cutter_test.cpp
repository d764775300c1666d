// The scheduler tick in simulated time: the clock moves only when a test moves it.
#include "backend/engine/pipeline/segment_cutter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "common/text.h"

namespace talvane::engine {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Words split at spaces, 0.3 s apart from `start`; a trailing '~' marks a provisional word.
TranscriptSnapshot words_from(double start, const std::string& text) {
  TranscriptSnapshot words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    const bool provisional = word.size() > 1 && word.back() == '~';
    if (provisional) word.pop_back();
    const double at = start + 0.3 * static_cast<double>(words.size());
    words.push_back({word, at, at + 0.25, !provisional});
  }
  return words;
}

TranscriptSnapshot operator+(TranscriptSnapshot a, const TranscriptSnapshot& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SegmentCutterTest : public ::testing::Test {
 protected:
  SegmentCutterTest() {
    apply_latency_profile(*settings_, "lab");
    cutter_.start();
  }

  // Ticks every 6 ms of simulated time until a segment comes or `limit` passes.
  std::optional<SegmentRequest> tick_for(std::chrono::milliseconds limit) {
    for (auto waited = 0ms; waited <= limit; waited += 6ms) {
      if (auto segment = cutter_.tick()) return segment;
      clock_.advance(6ms);
    }
    return std::nullopt;
  }

  std::shared_ptr<Settings> settings_ = std::make_shared<Settings>();
  FakeClock clock_;
  Clock::WallTime last_sound_{};
  SegmentCutter cutter_{settings_, clock_, [this] { return last_sound_; }};
};

TEST_F(SegmentCutterTest, CutsSentencesInOrderWithDenseIdsAndContext) {
  ::testing::internal::CaptureStdout();
  auto first = words_from(0, "Я думаю, что мы пойдём в кино.");
  cutter_.on_snapshot(first + words_from(2.2, "А~ потом~"));
  auto segment = tick_for(0ms);
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->id, 0);
  EXPECT_EQ(segment->source_text, "Я думаю, что мы пойдём в кино.");
  EXPECT_EQ(segment->source_context, "");
  EXPECT_DOUBLE_EQ(cutter_.emitted_audio_end(), first.back().end);
  // The provisional words are not cut, and nothing is cut twice.
  EXPECT_FALSE(tick_for(100ms));

  cutter_.on_snapshot(first + words_from(2.2, "А потом мы пошли домой."));
  segment = tick_for(0ms);
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->id, 1);
  EXPECT_EQ(segment->source_text, "А потом мы пошли домой.");
  EXPECT_EQ(segment->source_context, "Я думаю, что мы пойдём в кино.");
  EXPECT_EQ(cutter_.next_segment_id(), 2);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("\n\n[segment #0 sentence_end] words=7 pause=0.00 silence=0.00 "
                             "stable=0.00 wait=0.00 :: Я думаю, что мы пойдём в кино.\n"));
  EXPECT_THAT(out, HasSubstr("\n[source-buffer] final=7/9 audio=2.75 emitted=0.00 Я думаю"));
  // Each cut is traced with its id and where its last word ends, for latency by segment.
  const double last_end = words_from(2.2, "А потом мы пошли домой.").back().end;
  EXPECT_THAT(out, HasSubstr("PERF streaming.segment_cut segment=1 words=5 audio_end=" +
                             format_float(last_end) + " clock_us="));
}

TEST_F(SegmentCutterTest, MeasuresPauseFromTheLastNewWordAndSilenceFromTheMicrophone) {
  // A short reply waits for a brief pause after the transcript stops growing.
  cutter_.on_snapshot(words_from(0, "да"));
  clock_.advance(200ms);
  EXPECT_FALSE(cutter_.tick());
  // A word end that moves by no more than 0.03 s is no new word: the pause keeps running.
  auto nudged = words_from(0, "да");
  nudged[0].end += 0.02;
  cutter_.on_snapshot(nudged);
  EXPECT_DOUBLE_EQ(cutter_.latest_audio_end(), 0.25);
  clock_.advance(150ms);
  auto segment = cutter_.tick();
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->source_text, "да");

  // With a microphone that heard sound, silence is measured from that sound.
  ::testing::internal::CaptureStdout();
  last_sound_ = clock_.wall() - 500ms;
  cutter_.on_snapshot(words_from(1, "мы~"));
  EXPECT_FALSE(cutter_.tick());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("[segment-wait] final_cutoff=0.27 audio=1.25 emitted=0.27 "
                             "pause=0.00 silence=0.50 stable=0.00 pending=0.00 interim="));
}

TEST_F(SegmentCutterTest, WaitingLineAtMostOncePerSecond) {
  ::testing::internal::CaptureStdout();
  cutter_.on_snapshot(words_from(0, "мы~ пойдём~"));
  EXPECT_FALSE(tick_for(1500ms));
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::size_t lines = 0;
  for (auto at = out.find("[segment-wait]"); at != std::string::npos;
       at = out.find("[segment-wait]", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u);
}

TEST_F(SegmentCutterTest, DuplicateWithinTwelveSecondsIsSkippedThenSent) {
  ::testing::internal::CaptureStdout();
  auto words = words_from(0, "да");
  cutter_.on_snapshot(words);
  ASSERT_TRUE(tick_for(1000ms));
  words = words + words_from(1, "Мы пошли домой.");
  cutter_.on_snapshot(words);
  ASSERT_TRUE(tick_for(0ms));
  // Contains the short reply just sent: the whole chunk is that reply again.
  words = words + words_from(2, "да я думаю.");
  cutter_.on_snapshot(words);
  EXPECT_FALSE(tick_for(100ms));
  // Skipped words still move the sent mark, so they are never looked at again.
  EXPECT_DOUBLE_EQ(cutter_.emitted_audio_end(), words.back().end);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("\n\n[segment-skip duplicate_or_echo] да я думаю.\n"));

  clock_.advance(12s);
  words = words + words_from(3, "да я думаю.");
  cutter_.on_snapshot(words);
  auto segment = tick_for(0ms);
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->source_text, "да я думаю.");
  EXPECT_EQ(segment->id, 2);  // skipped segments take no id
}

TEST_F(SegmentCutterTest, EchoOfATranslationIsSkipped) {
  cutter_.on_translation("thank you");
  auto words = words_from(0, "Thank you.");
  cutter_.on_snapshot(words);
  EXPECT_FALSE(tick_for(500ms));
  EXPECT_DOUBLE_EQ(cutter_.emitted_audio_end(), words.back().end);
  cutter_.on_snapshot(words + words_from(1, "Thank you for coming to see us today."));
  EXPECT_TRUE(tick_for(0ms));
}

TEST_F(SegmentCutterTest, RedeliveredWordsAreTrimmedOrDropped) {
  auto first = words_from(0, "we went to the park.");
  cutter_.on_snapshot(first);
  ASSERT_TRUE(tick_for(0ms));
  // The transcriber hands the last three words out again, with new times.
  auto again = words_from(2, "to the park. And then we went home.");
  cutter_.on_snapshot(first + again);
  auto segment = tick_for(0ms);
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->source_text, "And then we went home.");
  EXPECT_EQ(segment->source_context, "we went to the park. to the park.");

  // A decision made only of words already sent is dropped, and the mark moves past it.
  auto only_again = words_from(6, "went home.");
  cutter_.on_snapshot(first + again + only_again);
  EXPECT_FALSE(tick_for(100ms));
  EXPECT_DOUBLE_EQ(cutter_.emitted_audio_end(), only_again.back().end);
}

TEST_F(SegmentCutterTest, WordsAlreadySentAreNeverCutAgain) {
  // Later snapshots that hand out the same words, or none, bring nothing back.
  auto words = words_from(0, "Hello there, my friend.");
  cutter_.on_snapshot(words);
  ASSERT_TRUE(tick_for(0ms));
  cutter_.on_snapshot(words_from(0, "Hello"));
  EXPECT_FALSE(tick_for(2000ms));
  cutter_.on_snapshot({});
  EXPECT_FALSE(tick_for(100ms));
  EXPECT_EQ(cutter_.next_segment_id(), 1);
}

}  // namespace
}  // namespace talvane::engine
