// Feeds the segment chooser arbitrary words, times and limits and checks what every decision
// must be: a non-empty prefix of the words, no longer than the hard length limit, named after
// one of the ten rules.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "backend/engine/core/pending_words.h"
#include "backend/engine/core/segment_chooser.h"

namespace {

using namespace talvane::engine;

// Words that exercise the rules: boundaries, unsafe tails and phrases, short phrases, keys that
// are empty, and other scripts.
constexpr std::string_view kVocabulary[] = {
    "да",     "Да.",    "что",   "потому", "для", "того", "чтобы", "в",     "кино.", "—",
    "-",      "…",      "thank", "you!",   "so",  "that", "in",    "order", "to",    "the",
    "Hello,", "world;", "ΑΘΗΝΑ", "İ",      "(a)", "ok:",  "how",   "are",   "you?",  "",
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

bool is_rule_name(std::string_view reason) {
  namespace r = segment_reason;
  for (const char* name :
       {r::kShortUtterance, r::kSentenceEnd, r::kSilenceFlush, r::kSoftBoundary, r::kPauseBoundary,
        r::kPauseSoftTarget, r::kMaxWaitBoundary, r::kMaxWait, r::kMaxWords, r::kSoftTarget}) {
    if (reason == name) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Settings settings;
  settings.min_chunk_words = input.ConsumeIntegralInRange(-2, 30);
  settings.segment_soft_words = input.ConsumeIntegralInRange(-2, 30);
  settings.segment_max_words = input.ConsumeIntegralInRange(-2, 40);
  settings.short_utterance_max_words = input.ConsumeIntegralInRange(-2, 40);
  settings.short_pause_sec = input.ConsumeFloatingPointInRange(0.0, 2.0);
  settings.silence_flush_sec = input.ConsumeFloatingPointInRange(0.0, 2.0);
  settings.phrase_pause_sec = input.ConsumeFloatingPointInRange(0.0, 2.0);
  settings.max_segment_wait_sec = input.ConsumeFloatingPointInRange(0.0, 4.0);
  settings.stable_interim_sec = input.ConsumeFloatingPointInRange(0.0, 1.0);

  SegmentMeasures measures;
  measures.pause_elapsed = input.ConsumeFloatingPointInRange(0.0, 3.0);
  measures.pending_wait = input.ConsumeFloatingPointInRange(0.0, 5.0);
  measures.stable_elapsed = input.ConsumeFloatingPointInRange(0.0, 2.0);
  if (input.ConsumeBool()) measures.silence_elapsed = input.ConsumeFloatingPointInRange(0.0, 3.0);

  std::vector<WordToken> words;
  double time = 0;
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 60);
  for (std::size_t i = 0; i < count && input.remaining_bytes() > 0; ++i) {
    WordToken token;
    token.is_final = input.ConsumeIntegralInRange(0, 7) != 0;
    if (input.ConsumeBool()) {
      token.word = std::string(
          kVocabulary[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kVocabulary) - 1)]);
    } else {
      token.word = input.ConsumeRandomLengthString(24);  // arbitrary bytes, UTF-8 or not
    }
    if (token.word.empty()) token.word = "x";
    token.start = time;
    time += input.ConsumeFloatingPointInRange(0.0, 0.5);
    token.end = time;
    words.push_back(std::move(token));
  }

  auto decision = choose_segment(words, measures, settings);
  if (decision) {
    const int min_words = std::max(1, settings.min_chunk_words);
    const int soft_target = std::max(min_words, settings.segment_soft_words);
    const auto max_words =
        static_cast<std::size_t>(std::max(soft_target, settings.segment_max_words));
    if (decision->words.empty()) fail("empty decision");
    if (decision->words.size() > words.size()) fail("longer than the input");
    if (decision->words.size() > max_words) fail("longer than the hard limit");
    if (!std::equal(decision->words.begin(), decision->words.end(), words.begin())) {
      fail("not a prefix of the input");
    }
    if (!is_rule_name(decision->reason)) fail("unknown rule name");
  }
  (void)can_use_interim(words, measures, settings);

  PendingWordsTracking tracking;
  tracking.update_pending_stability(words, 1000.0);
  if (tracking.pending_stable_elapsed(1000.5) < 0) fail("negative stability time");
  for (const auto& token : words) (void)phrase_key(token.word);
  return 0;
}
