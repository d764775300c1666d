// Cost of one scheduler tick (budget 20 µs: the chooser on 18 words and the filters), early in a
// session and after two hours of speech, so a tick's cost can be seen not to grow with the
// session; and the once-per-snapshot work that keeps it flat.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backend/engine/pipeline/segment_cutter.h"
#include "bench/quiet_console.h"

namespace {

using namespace talvane::engine;

const char* const kSpeech[] = {"мы",     "думаем", "что",   "завтра",  "будет",   "хорошая",
                               "погода", "and",    "the",   "meeting", "starts",  "at",
                               "noon",   "в",      "офисе", "Привет,", "коллеги", "сегодня"};

// `sent` words already sent, then 18 final words waiting (no boundary, no pause yet).
TranscriptSnapshot session(std::size_t sent) {
  TranscriptSnapshot words;
  for (std::size_t i = 0; i < sent + 18; ++i) {
    const double start = 0.3 * static_cast<double>(i);
    words.push_back({kSpeech[i % std::size(kSpeech)], start, start + 0.25, true});
  }
  return words;
}

using talvane::bench::QuietConsole;

struct Session {
  explicit Session(std::size_t sent) : snapshot(session(sent)) {
    QuietConsole quiet;
    apply_latency_profile(*settings, "lab");
    settings->segment_max_words = 22;
    settings->segment_soft_words = 20;
    settings->stable_interim_sec = 1.0;
    // Everything before the last 18 words went out earlier, cut at sentence ends.
    if (sent > 0) {
      TranscriptSnapshot earlier(snapshot.begin(), snapshot.begin() + static_cast<long>(sent));
      for (std::size_t i = 11; i < earlier.size(); i += 12) earlier[i].word += '.';
      earlier.back().word += '.';
      cutter.on_snapshot(earlier);
      while (cutter.emitted_audio_end() < earlier.back().end) cutter.tick();
    }
    cutter.on_snapshot(snapshot);
  }
  std::shared_ptr<Settings> settings = std::make_shared<Settings>();
  talvane::FakeClock clock;
  SegmentCutter cutter{settings, clock};
  TranscriptSnapshot snapshot;
};

// A tick between snapshots, the usual case (a snapshot comes every few hundred ms, a tick every
// 6 ms). Argument: words already sent (18,000 is two hours of speech).
void BM_TickBetweenSnapshots(benchmark::State& state) {
  Session s(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(s.cutter.tick());
  state.counters["budget_us"] = 20;
}
BENCHMARK(BM_TickBetweenSnapshots)->Arg(0)->Arg(18000)->Unit(benchmark::kMicrosecond);

// A new snapshot and the tick after it: the per-snapshot scan that keeps the ticks flat.
void BM_SnapshotThenTick(benchmark::State& state) {
  Session s(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    TranscriptSnapshot copy = s.snapshot;
    state.ResumeTiming();
    s.cutter.on_snapshot(std::move(copy));
    benchmark::DoNotOptimize(s.cutter.tick());
  }
}
BENCHMARK(BM_SnapshotThenTick)->Arg(0)->Arg(18000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
