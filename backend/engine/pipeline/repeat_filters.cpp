/*
 * Keeps three bounded deques of recent history: segments sent, with their phrase key and word
 * keys; translations produced; and the trailing word keys of everything sent.
 * remember_source_segment and remember_translation fill this memory, while the duplicate, echo and
 * overlap checks read it. Before they compare or store, the methods that take a time drop entries
 * older than the window, and the duplicate and echo checks look only at the newest kCompared
 * entries. Words are compared by word_key, and a word whose key is empty is skipped everywhere.
 */
#include "backend/engine/pipeline/repeat_filters.h"

#include <algorithm>

namespace talvane::engine {

namespace {

std::vector<std::string> word_keys(std::span<const WordToken> words) {
  std::vector<std::string> keys;
  keys.reserve(words.size());
  for (const auto& token : words) {
    std::string key = word_key(token.word);
    if (!key.empty()) keys.push_back(std::move(key));
  }
  return keys;
}

std::size_t count_words(std::string_view key) {
  if (key.empty()) return 0;
  // Counts spaces plus one, so "thank you" gives 2 and an empty key gives 0.
  return static_cast<std::size_t>(std::count(key.begin(), key.end(), ' ')) + 1;
}

// Whether `part` occurs in `whole` as whole words.
bool contains_phrase(std::string_view whole, std::string_view part) {
  // With spaces on both sides, find matches only at word boundaries: " the par " is not found in "
  // we go to the park now ".
  std::string padded_whole = " " + std::string(whole) + " ";
  std::string padded_part = " " + std::string(part) + " ";
  return padded_whole.find(padded_part) != std::string::npos;
}

bool contains_run(const std::vector<std::string>& whole, const std::vector<std::string>& run) {
  if (run.empty() || run.size() > whole.size()) return false;
  // An empty run never matches, so a chunk without keyed words is never a duplicate by this rule.
  return std::search(whole.begin(), whole.end(), run.begin(), run.end()) != whole.end();
}

template <typename T>
void keep_last(std::deque<T>& items, std::size_t count) {
  while (items.size() > count) items.pop_front();
}

}  // namespace

std::vector<WordToken> RepeatFilters::trim_recent_source_overlap(
    std::span<const WordToken> words) const {
  // Position of each counted word, so the cut lands after the n-th word that has a key.
  std::vector<std::string> keys;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string key = word_key(words[i].word);
    if (key.empty()) continue;
    keys.push_back(std::move(key));
    positions.push_back(i);
  }
  const auto& tail = recent_source_tail_keys_;
  // Limits the overlap to kMaxOverlap and to the shorter of the decision and the tail; when it is
  // 0 the loop below does not run.
  const std::size_t longest = std::min({kMaxOverlap, keys.size(), tail.size()});
  // Tries the longest overlap first: with the tail "we go to the park" and the decision "to the
  // park and then home", n = 3 matches "to the park".
  for (std::size_t n = longest; n >= 1; --n) {
    if (std::equal(tail.end() - static_cast<std::ptrdiff_t>(n), tail.end(), keys.begin())) {
      // positions maps the n-th keyed word back to its token, so keyless tokens inside the
      // repeated run are cut too, while one after it stays: "the park, — and then" leaves "— and
      // then".
      return {words.begin() + static_cast<std::ptrdiff_t>(positions[n - 1] + 1), words.end()};
    }
  }
  return {words.begin(), words.end()};
}

bool RepeatFilters::is_recent_source_duplicate(const std::string& source_key,
                                               std::span<const WordToken> words, double now) {
  if (source_key.empty()) return false;
  prune(now);
  const std::vector<std::string> keys = word_keys(words);
  // After pruning, only the newest kCompared segments are compared; older ones remain stored until
  // the count or the window removes them.
  const std::size_t first =
      recent_source_segments_.size() > kCompared ? recent_source_segments_.size() - kCompared : 0;
  for (std::size_t i = first; i < recent_source_segments_.size(); ++i) {
    const SentSegment& sent = recent_source_segments_[i];
    if (now - sent.at > kWindowSec) continue;
    if (source_key == sent.phrase_key) return true;
    // A chunk of at most three words is a duplicate when it appears as whole words inside a sent
    // phrase.
    if (keys.size() <= kShortPhraseWords && contains_phrase(sent.phrase_key, source_key)) {
      return true;
    }
    // A longer chunk counts only when its keyed words appear as one contiguous run in the sent
    // segment: "go to the park" does, "go to park" does not.
    if (contains_run(sent.word_keys, keys)) return true;
    // A chunk that contains a short reply just sent ('да', 'okay') is that reply again.
    if (sent.word_keys.size() <= kShortPhraseWords &&
        contains_phrase(source_key, sent.phrase_key)) {
      return true;
    }
  }
  return false;
}

bool RepeatFilters::is_recent_tts_echo(const std::string& source_key, double now) {
  const std::size_t words = count_words(source_key);
  // Returns before pruning, so a chunk longer than kEchoMaxWords is never checked against the
  // translations.
  if (words == 0 || words > kEchoMaxWords) return false;
  prune(now);
  const std::size_t first =
      recent_output_keys_.size() > kCompared ? recent_output_keys_.size() - kCompared : 0;
  for (std::size_t i = first; i < recent_output_keys_.size(); ++i) {
    const Output& output = recent_output_keys_[i];
    if (now - output.at > kWindowSec) continue;
    if (source_key == output.phrase_key) return true;
    if (words <= kShortPhraseWords && contains_phrase(output.phrase_key, source_key)) return true;
  }
  return false;
}

void RepeatFilters::remember_source_segment(const std::string& source_key,
                                            std::span<const WordToken> words, double now) {
  prune(now);
  std::vector<std::string> keys = word_keys(words);
  if (!source_key.empty()) {
    recent_source_segments_.push_back({now, source_key, keys});
    // A segment whose key is empty is not stored for the duplicate check, but its words still go
    // into the tail below.
    keep_last(recent_source_segments_, kSegmentsKept);
  }
  // The tail is limited only by count and never by time, so overlap trimming can match words sent
  // more than 12 s ago.
  for (auto& key : keys) recent_source_tail_keys_.push_back(std::move(key));
  keep_last(recent_source_tail_keys_, kTailKeysKept);
}

void RepeatFilters::remember_translation(std::string_view translation, double now) {
  std::string key = phrase_key(translation);
  if (key.empty()) return;
  prune(now);
  recent_output_keys_.push_back({now, std::move(key)});
  keep_last(recent_output_keys_, kOutputsKept);
}

void RepeatFilters::prune(double now) {
  // Removes an entry only when it is strictly older than the window, so one exactly 12 s old still
  // counts.
  std::erase_if(recent_source_segments_,
                [now](const SentSegment& sent) { return now - sent.at > kWindowSec; });
  std::erase_if(recent_output_keys_,
                [now](const Output& output) { return now - output.at > kWindowSec; });
}

}  // namespace talvane::engine
