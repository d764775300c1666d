// Cost of one scheduler tick's word work: the segment chooser on a full pending list, and the
// filtering of the whole session snapshot into pending and available words.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "backend/engine/core/pending_words.h"
#include "backend/engine/core/segment_chooser.h"

namespace {

using namespace talvane::engine;

const char* const kSpeech[] = {"мы",     "думаем", "что",   "завтра",  "будет",   "хорошая",
                               "погода", "and",    "the",   "meeting", "starts",  "at",
                               "noon",   "в",      "офисе", "Привет,", "коллеги", "сегодня"};

// `count` final words, 0.3 s apart; every 12th ends a sentence when `sentences` is set.
std::vector<WordToken> speech(std::size_t count, bool sentences) {
  std::vector<WordToken> words;
  words.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string word = kSpeech[i % std::size(kSpeech)];
    if (sentences && i % 12 == 11) word += '.';
    double start = 0.3 * static_cast<double>(i);
    words.push_back({word, start, start + 0.25, true});
  }
  return words;
}

Settings lab() {
  Settings settings;
  apply_latency_profile(settings, "lab");
  return settings;
}

// The common tick: 18 pending words, no boundary, no pause yet, the chooser waits. Every rule
// is tried and the unsafe-tail scans run over the whole list.
void BM_ChooseSegmentWaiting(benchmark::State& state) {
  Settings settings = lab();
  settings.segment_max_words = 22;
  settings.segment_soft_words = 20;
  settings.stable_interim_sec = 1.0;
  auto words = speech(18, false);
  SegmentMeasures measures{
      .pause_elapsed = 0.1, .pending_wait = 0.5, .stable_elapsed = 0.1, .silence_elapsed = 0.1};
  for (auto _ : state) benchmark::DoNotOptimize(choose_segment(words, measures, settings));
}
BENCHMARK(BM_ChooseSegmentWaiting);

// 18 pending words cut by the length limit, with a pause: the decision is made and copied.
void BM_ChooseSegmentMaxWords(benchmark::State& state) {
  Settings settings = lab();
  auto words = speech(18, false);
  SegmentMeasures measures{
      .pause_elapsed = 0.1, .pending_wait = 0.5, .stable_elapsed = 0.1, .silence_elapsed = 0.1};
  for (auto _ : state) benchmark::DoNotOptimize(choose_segment(words, measures, settings));
}
BENCHMARK(BM_ChooseSegmentMaxWords);

// A two-hour session's final words (about 150 words a minute) with the last 18 pending.
void BM_TickWordFilters(benchmark::State& state) {
  const auto snapshot = speech(static_cast<std::size_t>(state.range(0)), true);
  const double emitted_audio_end = snapshot[snapshot.size() - 19].end;
  const double latest_final_audio_end = snapshot.back().end;
  for (auto _ : state) {
    auto pending = pending_words(snapshot, emitted_audio_end);
    auto available = available_words(pending, latest_final_audio_end);
    benchmark::DoNotOptimize(available);
  }
}
BENCHMARK(BM_TickWordFilters)->Arg(18000);

// The whole tick: filters, tracking and the chooser.
void BM_SchedulerTickWordWork(benchmark::State& state) {
  Settings settings = lab();
  settings.stable_interim_sec = 1.0;
  const auto snapshot = speech(18000, false);
  const double emitted_audio_end = snapshot[snapshot.size() - 19].end;
  const double latest_final_audio_end = snapshot.back().end;
  PendingWordsTracking tracking;
  double now = 1000.0;
  for (auto _ : state) {
    now += 0.006;
    auto pending = pending_words(snapshot, emitted_audio_end);
    tracking.update_pending_stability(pending, now);
    auto available = available_words(pending, latest_final_audio_end);
    SegmentMeasures measures{.pause_elapsed = 0.1,
                             .pending_wait = 0.5,
                             .stable_elapsed = tracking.pending_stable_elapsed(now),
                             .silence_elapsed = 0.1};
    benchmark::DoNotOptimize(choose_segment(available, measures, settings));
  }
}
BENCHMARK(BM_SchedulerTickWordWork);

}  // namespace

BENCHMARK_MAIN();
