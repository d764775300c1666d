// Two hours of a session in simulated time, as far as the engine's clock reaches: the
// transcriber's word lists, the segment cutter with its repeat filters and the translation log,
// all reading a FakeClock. A speaker says twelve sentences over and over (0.3 s a word, 0.8 s
// between sentences); the recogniser's results come as a streaming recogniser sends them
// (interim words every 0.25 s, the final words 0.3 s after each sentence); the scheduler ticks
// on its own period and each segment it cuts is "translated" at once into the log. Prints, at
// the start, the middle and the end: heap in use, the transcript's final words, the log's
// length, the segments cut, and the real time the scheduler's work costs per simulated minute.
// The timers, the providers and the devices run in real time and are not part of it.
//   build/bench/simulated_session_bench [minutes]   (120)

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backend/engine/core/transcript_state.h"
#include "backend/engine/core/translation_log.h"
#include "backend/engine/pipeline/segment_cutter.h"
#include "bench/quiet_console.h"

namespace {

using namespace talvane::engine;
using std::chrono::duration;
using std::chrono::milliseconds;

const char* const kSentences[] = {
    "Good morning.",
    "The weather is very nice today.",
    "I would like a cup of coffee, please.",
    "Where is the train station?",
    "I think we are late.",
    "My brother lives in a small house near the river.",
    "Can you tell me how much this book costs?",
    "We are going to the beach on Saturday.",
    "The children are playing in the garden.",
    "Please open the window, it is very warm in here.",
    "I have to finish my work before dinner.",
    "What time does the museum open tomorrow?",
};

std::vector<std::string> words_of(const char* sentence) {
  std::istringstream in(sentence);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

using talvane::bench::QuietConsole;

struct Figures {
  double minute = 0;
  std::size_t heap_bytes = 0;
  std::size_t final_words = 0;
  std::size_t log_entries = 0;
  long segments = 0;
  double work_ms_per_minute = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 120;
  constexpr double kWordSec = 0.3, kGapSec = 0.8, kInterimSec = 0.25, kFinalAfterSec = 0.3;

  auto settings = std::make_shared<Settings>();
  apply_latency_profile(*settings, "lab");
  talvane::FakeClock clock;
  const auto wall_at_start = clock.wall();
  auto last_sound = wall_at_start;
  SegmentCutter cutter(settings, clock, [&] { return last_sound; });
  TranscriptState transcript;
  TranslationLog log(clock, wall_at_start);

  // The speech as a list of words with their stream times, one sentence after another.
  struct Spoken {
    std::vector<WordToken> words;
    double end = 0;
  };
  double stream_at = 0;
  std::size_t sentence = 0;
  auto next_sentence = [&] {
    Spoken spoken;
    for (const auto& word : words_of(kSentences[sentence++ % std::size(kSentences)])) {
      spoken.words.push_back({word, stream_at, stream_at + kWordSec * 0.9, false});
      stream_at += kWordSec;
    }
    spoken.end = stream_at;
    stream_at += kGapSec;
    return spoken;
  };

  std::vector<Figures> figures;
  const double sample_at[] = {5, minutes / 2, minutes};
  std::size_t next_sample = 0;
  long segments = 0;
  // Real time of the work in the current simulated minute, and in the last whole one.
  double work_ms = 0, last_minute_work_ms = 0;
  long minute = 0;
  double next_interim = kInterimSec, now = 0;
  Spoken current = next_sentence();
  {
    QuietConsole quiet;
    cutter.start();
    while (next_sample < std::size(sample_at)) {
      clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
          duration<double>(settings->tick_sec)));
      now += settings->tick_sec;
      const auto work_start = std::chrono::steady_clock::now();
      // The words heard so far of the current sentence, then its final result.
      if (now >= current.words.front().start) last_sound = clock.wall();
      std::optional<RecognitionResult> result;
      if (now >= current.end + kFinalAfterSec) {
        RecognitionResult final_result{true, true, current.words, ""};
        for (auto& word : final_result.words) word.is_final = true;
        result = std::move(final_result);
        current = next_sentence();
      } else if (now >= next_interim) {
        next_interim = now + kInterimSec;
        RecognitionResult interim{false, false, {}, ""};
        for (const auto& word : current.words) {
          if (word.end <= now) interim.words.push_back(word);
        }
        interim.has_words = !interim.words.empty();
        if (interim.has_words) result = std::move(interim);
      }
      if (result) {
        if (auto snapshot = transcript.apply(*result)) cutter.on_snapshot(std::move(*snapshot));
      }
      if (auto segment = cutter.tick()) {
        ++segments;
        const std::string translation = "ES " + segment->source_text;
        log.append("spoken", segment->source_text);
        log.append("translated", translation);
        cutter.on_translation(translation);
      }
      work_ms +=
          duration<double, std::milli>(std::chrono::steady_clock::now() - work_start).count();
      if (static_cast<long>(now / 60) > minute) {
        minute = static_cast<long>(now / 60);
        last_minute_work_ms = work_ms;
        work_ms = 0;
      }
      if (now / 60 >= sample_at[next_sample]) {
        const struct mallinfo2 heap = mallinfo2();
        figures.push_back({now / 60, heap.uordblks + heap.hblkhd, transcript.final_words().size(),
                           log.entries().size(), segments, last_minute_work_ms});
        ++next_sample;
      }
    }
  }

  std::printf("A session of %.0f simulated minutes (tick %.0f ms), at start / middle / end:\n",
              minutes, settings->tick_sec * 1000);
  const char* names[] = {"start", "middle", "end"};
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const Figures& f = figures[i];
    std::printf(
        "  %-6s minute %5.1f: heap %7.1f KB, final words %6zu, log entries %3zu, segments %5ld, "
        "work %6.2f ms in the last simulated minute\n",
        names[i], f.minute, static_cast<double>(f.heap_bytes) / 1024, f.final_words, f.log_entries,
        f.segments, f.work_ms_per_minute);
  }
  const Figures& s = figures.front();
  const Figures& e = figures.back();
  std::printf("  log entries: %zu at the end (capped at %zu: %s)\n", e.log_entries,
              TranslationLog::kMaxEntries,
              e.log_entries == TranslationLog::kMaxEntries ? "capped" : "NOT CAPPED");
  const double heap_growth = static_cast<double>(e.heap_bytes) - static_cast<double>(s.heap_bytes);
  const double words_added = static_cast<double>(e.final_words - s.final_words);
  std::printf(
      "  heap: %+.1f KB start to end (expected flat), %.0f bytes per final word added: %s\n",
      heap_growth / 1024, heap_growth / std::max(words_added, 1.0),
      heap_growth < 256 * 1024 ? "flat"
                               : "GROWS with the transcript, which is the whole session's");
  std::printf(
      "  work per simulated minute: %.1f times the start's at the end (expected flat): %s\n",
      e.work_ms_per_minute / std::max(s.work_ms_per_minute, 1e-9),
      e.work_ms_per_minute < 2 * s.work_ms_per_minute + 5 ? "flat" : "GROWS");
  std::printf(
      "  segments per minute: %.1f early, %.1f late\n", static_cast<double>(s.segments) / s.minute,
      static_cast<double>(e.segments - figures[1].segments) / (e.minute - figures[1].minute));
  return 0;
}
