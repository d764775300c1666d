#include "backend/engine/core/pending_words.h"

#include <gtest/gtest.h>

#include <vector>

namespace talvane::engine {
namespace {

TEST(TickWords, PendingAndAvailableWords) {
  const std::vector<WordToken> snapshot{
      {"Hello,", 0.0, 0.50, true}, {"world.", 0.5, 1.00, true}, {"How", 1.0, 1.005, true},
      {"are", 1.1, 1.40, true},    {"you", 1.4, 1.70, false},
  };
  // Words ending within 0.01 s of what was sent count as sent.
  auto pending = pending_words(snapshot, 0.999);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].word, "are");
  EXPECT_EQ(pending[1].word, "you");
  EXPECT_EQ(pending_words(snapshot, 0).size(), 5u);
  EXPECT_TRUE(pending_words(snapshot, 1.7).empty());

  // Only final words up to the latest final word end may be cut.
  auto available = available_words(snapshot, 1.40);
  ASSERT_EQ(available.size(), 4u);
  EXPECT_EQ(available.back().word, "are");
  EXPECT_EQ(available_words(snapshot, 1.0).size(), 2u);  // "How" ends past the final cutoff
}

TEST(PendingWordsTracking, WaitAndStabilityFollowTheWords) {
  PendingWordsTracking tracking;
  std::vector<WordToken> words{{"мы", 2.0, 2.2, true}, {"пойдём", 2.3, 2.6, false}};

  tracking.update_pending_stability(words, 100.0);
  EXPECT_DOUBLE_EQ(tracking.pending_wait(100.5), 0.5);
  EXPECT_DOUBLE_EQ(tracking.pending_stable_elapsed(100.5), 0.5);
  EXPECT_EQ(tracking.pending_stability_key, "мы пойдём");

  // A changed spelling with the same key is not a change; a new word is.
  words[1].word = "Пойдём,";
  tracking.update_pending_stability(words, 101.0);
  EXPECT_DOUBLE_EQ(tracking.pending_stable_elapsed(101.0), 1.0);
  words.push_back({"домой", 2.7, 3.0, false});
  tracking.update_pending_stability(words, 101.2);
  EXPECT_NEAR(tracking.pending_stable_elapsed(101.5), 0.3, 1e-9);
  EXPECT_DOUBLE_EQ(tracking.pending_wait(101.5), 1.5);  // same run: the first word stayed

  // The first word moving by up to 0.05 s keeps the run; more starts a new one.
  words[0].start = 2.04;
  tracking.update_pending_stability(words, 102.0);
  EXPECT_DOUBLE_EQ(tracking.pending_wait(102.0), 2.0);
  words[0].start = 2.2;
  tracking.update_pending_stability(words, 102.0);
  EXPECT_DOUBLE_EQ(tracking.pending_wait(102.5), 0.5);
  EXPECT_DOUBLE_EQ(tracking.pending_audio_start, 2.2);

  // A clock that steps back never gives a negative stability time.
  EXPECT_DOUBLE_EQ(tracking.pending_stable_elapsed(50.0), 0);
}

TEST(PendingWordsTracking, WordsWithoutKeysReset) {
  PendingWordsTracking tracking;
  tracking.update_pending_stability(std::vector<WordToken>{{"да", 1.0, 1.2, true}}, 10.0);
  tracking.update_pending_stability(std::vector<WordToken>{{"—", 1.3, 1.4, false}}, 11.0);
  EXPECT_EQ(tracking.pending_stability_key, "");
  EXPECT_DOUBLE_EQ(tracking.pending_wait(12.0), 0);
  EXPECT_DOUBLE_EQ(tracking.pending_stable_elapsed(12.0), 0);
  EXPECT_DOUBLE_EQ(tracking.pending_audio_start, 0);
}

}  // namespace
}  // namespace talvane::engine
