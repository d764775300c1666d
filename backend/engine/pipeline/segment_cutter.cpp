/*
 * Keeps the latest transcript snapshot and, on each tick, turns words past the emitted mark into
 * at most one segment request. on_snapshot replaces the words, advances the audio and final-word
 * marks and invalidates the cached pending and available lists; raise_emitted invalidates them
 * too, so refresh_pending recomputes only after one of these changes. tick measures pause and
 * silence, asks choose_segment for a cut, trims redelivered words, skips duplicates and echoes of
 * translations, and numbers each sent segment. Skipped cuts still raise the emitted mark, so their
 * words are not examined again, and they take no id.
 */
#include "backend/engine/pipeline/segment_cutter.h"

#include <algorithm>
#include <cstdio>

#include "backend/engine/core/engine_trace.h"
#include "backend/engine/core/segment_chooser.h"

namespace talvane::engine {

namespace {

// A snapshot counts as new words only when its largest word end passes the recorded one by more
// than this; an end nudged from 0.25 to 0.27 is not past 0.28, so the pause keeps running.
constexpr double kNewWordStep = 0.03;
// Context words must end at least this many seconds before the chunk's first word starts.
constexpr double kEmittedSlack = 0.01;
constexpr double kBufferLogInterval = 0.5;
constexpr double kWaitLogInterval = 1.0;
// At most this many trailing words are printed in the buffer log line.
constexpr std::size_t kBufferLineWords = 28;
// Context is capped at this many words, taken from the newest backwards.
constexpr std::size_t kContextWords = 60;

std::string fixed2(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

const char* python_bool(bool value) {
  return value ? "True" : "False";
}

// Seconds since the clock's epoch as a double; every time field of the cutter uses this unit.
double seconds(Clock::WallTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace

SegmentCutter::SegmentCutter(std::shared_ptr<Settings> settings, const Clock& clock,
                             LastSoundFn last_non_silent)
    : settings_(std::move(settings)), clock_(clock), last_non_silent_(std::move(last_non_silent)) {}

double SegmentCutter::now() const {
  return seconds(clock_.wall());
}

void SegmentCutter::start() {
  // Gives the pause a starting point before any word arrives; tick treats zero as never set.
  last_new_word_wall_at_ = now();
}

void SegmentCutter::on_snapshot(TranscriptSnapshot snapshot) {
  source_words_ = std::move(snapshot);
  // Any snapshot invalidates the cache, even one with identical words.
  pending_valid_ = false;
  double largest_end = 0;
  for (const auto& token : source_words_) {
    largest_end = std::max(largest_end, token.end);
    // The final cutoff only grows, so a later snapshot with fewer final words never lowers it.
    if (token.is_final) latest_final_audio_end_ = std::max(latest_final_audio_end_, token.end);
  }
  const double at = now();
  if (largest_end > latest_audio_end_ + kNewWordStep) {
    latest_audio_end_ = largest_end;
    last_new_word_wall_at_ = at;
  }
  // last_snapshot_log_at_ starts at zero, so the first snapshot logs once now() reaches 0.5.
  if (at - last_snapshot_log_at_ >= kBufferLogInterval) {
    last_snapshot_log_at_ = at;
    print_buffer_line();
  }
}

void SegmentCutter::print_buffer_line() const {
  const auto finals = std::count_if(source_words_.begin(), source_words_.end(),
                                    [](const WordToken& token) { return token.is_final; });
  // Bounding by the size keeps the span's start inside the vector; an empty snapshot prints no
  // words.
  const std::size_t shown = std::min(kBufferLineWords, source_words_.size());
  const std::span<const WordToken> last(source_words_.end() - static_cast<std::ptrdiff_t>(shown),
                                        source_words_.end());
  engine_console_line("\n[source-buffer] final=" + std::to_string(finals) + "/" +
                      std::to_string(source_words_.size()) + " audio=" + fixed2(latest_audio_end_) +
                      " emitted=" + fixed2(emitted_audio_end_) + " " + words_to_text(last));
}

void SegmentCutter::refresh_pending() {
  if (pending_valid_) return;
  // available_ is derived from pending_ and the final-word cutoff; both stay cached until
  // pending_valid_ is cleared.
  pending_ = pending_words(source_words_, emitted_audio_end_);
  available_ = available_words(pending_, latest_final_audio_end_);
  pending_valid_ = true;
}

void SegmentCutter::raise_emitted(double end) {
  // The emitted mark never moves back, and only a real rise drops the cache.
  if (end > emitted_audio_end_) {
    emitted_audio_end_ = end;
    pending_valid_ = false;
  }
}

std::string SegmentCutter::source_context(double before) const {
  std::vector<const WordToken*> picked;
  // Scans from the newest word, skipping words ending too late rather than stopping, until 60
  // earlier words are picked; redelivered words are kept, so context can repeat text.
  for (auto it = source_words_.rbegin();
       it != source_words_.rend() && picked.size() < kContextWords; ++it) {
    if (it->end < before - kEmittedSlack) picked.push_back(&*it);
  }
  std::vector<WordToken> words;
  words.reserve(picked.size());
  // The picks are newest first, so they are reversed back into spoken order.
  for (auto it = picked.rbegin(); it != picked.rend(); ++it) words.push_back(**it);
  return words_to_text(words);
}

std::optional<SegmentRequest> SegmentCutter::tick() {
  if (source_words_.empty()) return std::nullopt;
  const Settings& settings = *settings_;
  const double at = now();
  SegmentMeasures measures;
  // Zero means start() was never called and no word arrived, so no pause is reported.
  measures.pause_elapsed = last_new_word_wall_at_ > 0 ? at - last_new_word_wall_at_ : 0;
  double silence = measures.pause_elapsed;
  // Silence defaults to the pause; a microphone time past the epoch replaces it with the time
  // since that sound, clamped at zero, so a sound 500 ms ago gives 0.50.
  if (last_non_silent_) {
    const double heard = seconds(last_non_silent_());
    if (heard > 0) silence = std::max(0.0, at - heard);
  }
  measures.silence_elapsed = silence;

  refresh_pending();
  if (pending_.empty()) {
    // Clearing stability here makes the next pending words start their stability timing afresh.
    tracking_.reset_pending_stability();
    return std::nullopt;
  }
  tracking_.update_pending_stability(pending_, at);
  measures.stable_elapsed = tracking_.pending_stable_elapsed(at);
  measures.pending_wait = tracking_.pending_wait(at);

  // Words are pending but none can be cut yet; the wait line is logged at most once per second.
  if (available_.empty()) {
    if (at - last_segment_log_at_ >= kWaitLogInterval) {
      last_segment_log_at_ = at;
      const bool interim = can_use_interim(pending_, measures, settings);
      engine_console_line(
          "\n[segment-wait] final_cutoff=" + fixed2(latest_final_audio_end_) +
          " audio=" + fixed2(latest_audio_end_) + " emitted=" + fixed2(emitted_audio_end_) +
          " pause=" + fixed2(measures.pause_elapsed) + " silence=" + fixed2(silence) +
          " stable=" + fixed2(measures.stable_elapsed) +
          " pending=" + fixed2(measures.pending_wait) + " interim=" + python_bool(interim));
    }
    return std::nullopt;
  }

  std::optional<SegmentDecision> decision = choose_segment(available_, measures, settings);
  if (!decision || decision->words.empty()) return std::nullopt;
  // Taken before trimming so a skipped decision can still move the mark past all its words.
  const double decision_end = decision->words.back().end;

  std::vector<WordToken> chunk = filters_.trim_recent_source_overlap(decision->words);
  // Every chosen word was already sent: the mark moves past them and no id is used.
  if (chunk.empty()) {
    raise_emitted(decision_end);
    tracking_.reset_pending_stability();
    return std::nullopt;
  }
  std::string source_text = words_to_text(chunk);
  if (source_text.empty()) {
    raise_emitted(chunk.back().end);
    tracking_.reset_pending_stability();
    return std::nullopt;
  }
  // Context comes from words ending before the chunk starts, so it never includes the chunk
  // itself.
  std::string context = source_context(chunk.front().start);

  const std::string source_key = phrase_key(source_text);
  // A duplicate or an echo of a recent translation is dropped like a trimmed chunk, with no id.
  if (filters_.is_recent_source_duplicate(source_key, chunk, at) ||
      filters_.is_recent_tts_echo(source_key, at)) {
    raise_emitted(decision_end);
    tracking_.reset_pending_stability();
    engine_console_line("\n[segment-skip duplicate_or_echo] " + source_text);
    return std::nullopt;
  }

  raise_emitted(chunk.back().end);
  filters_.remember_source_segment(source_key, chunk, at);
  tracking_.reset_pending_stability();
  // Ids are taken only here, after every skip, so sent segments are numbered densely from zero.
  const long id = next_segment_id_++;
  engine_console_line("\n[segment #" + std::to_string(id) + " " + decision->reason + "] words=" +
                      std::to_string(chunk.size()) + " pause=" + fixed2(measures.pause_elapsed) +
                      " silence=" + fixed2(silence) + " stable=" + fixed2(measures.stable_elapsed) +
                      " wait=" + fixed2(measures.pending_wait) + " :: " + source_text);
  engine_perf_trace("segment_cut", std::nullopt,
                    {{"segment", id},
                     {"words", static_cast<long>(chunk.size())},
                     {"audio_end", chunk.back().end},
                     clock_field()});
  return SegmentRequest{id, std::move(source_text), std::move(context)};
}

void SegmentCutter::on_translation(const std::string& translation) {
  // Stamped with the current time so the echo check can compare later source phrases against it.
  filters_.remember_translation(translation, now());
}

}  // namespace talvane::engine
