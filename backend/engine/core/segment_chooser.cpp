/*
 * Decides how many leading pending words to send as the next segment, and whether interim words
 * may be used. choose_segment works out the facts for each prefix once, then tries its rules in a
 * fixed order: short utterance, sentence end, silence flush, soft boundary, pause, maximum wait,
 * maximum words, then stable soft target. The first rule that finds a cut wins and tags it with
 * its reason. The word limits come from Settings, with values of 1 or less taken as 1.
 */
#include "backend/engine/core/segment_chooser.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "backend/engine/core/utf8_text.h"

namespace talvane::engine {

namespace {

// Word keys that never end a segment: prepositions, conjunctions, question and relative words,
// and a few names.
const std::unordered_set<std::string_view>& unsafe_tail_words() {
  // clang-format off
  static const std::unordered_set<std::string_view> words{
      "а", "в", "и", "к", "о", "с", "во", "до", "за", "из", "ко", "на", "но", "об", "от", "по", "со",
      "без", "где", "джо", "или", "как", "при", "про", "если", "куда", "пока", "стив", "когда",
      "между", "после", "стива", "через", "почему", "которая", "которые", "который", "поэтому",
      "которого", "для", "что", "чтобы", "потому", "a", "an", "as", "at", "by", "if", "in", "jo",
      "of", "on", "or", "so", "to", "and", "but", "for", "how", "the", "who", "why", "from", "into",
      "over", "than", "that", "what", "when", "with", "about", "steve", "under", "where", "which",
      "while", "whose", "because", "between", "through",
  };
  // clang-format on
  return words;
}

// Multi-word connectives that leave a phrase open.
struct TailPhrase {
  // Room for three keys; only the first `size` are compared.
  std::array<std::string_view, 3> keys;
  std::size_t size;
};
// Most of these already end in a single unsafe word; "для того" is the one caught only here.
constexpr std::array<TailPhrase, 6> kUnsafeTailPhrases{{
    {{"so", "that"}, 2},
    {{"because", "of"}, 2},
    {{"для", "того"}, 2},
    {{"потому", "что"}, 2},
    {{"in", "order", "to"}, 3},
    {{"для", "того", "чтобы"}, 3},
}};

// Complete replies that can be sent on their own after a brief pause.
const std::unordered_set<std::string_view>& short_phrases() {
  // clang-format off
  static const std::unordered_set<std::string_view> phrases{
      "да", "ок", "нет", "окей", "понял", "поняла", "привет", "хорошо", "конечно", "секунду",
      "спасибо", "как дела", "одну секунду", "здравствуйте", "of course", "thank you", "one second",
      "how are you", "good evening", "good morning", "good afternoon", "hi", "no", "ok", "hey",
      "yes", "okay", "sure", "hello", "thanks",
  };
  // clang-format on
  return phrases;
}

// Gives 0 when the last character cannot be decoded, and 0 matches no boundary.
char32_t last_char(std::string_view word) {
  auto last = decode_last_utf8(trim_unicode(word));
  return last.valid ? last.code : 0;
}

bool is_sentence_end(std::string_view word) {
  char32_t code = last_char(word);
  // Only the final character counts, so "wait..." ends a sentence as well as "Hello." does.
  return code == '.' || code == '!' || code == '?' || code == U'\u2026';
}

bool is_soft_end(std::string_view word) {
  char32_t code = last_char(word);
  return code == ',' || code == ';' || code == ':';
}

// What the rules need to know about every prefix of the words, worked out once per decision so
// that each candidate cut is an O(1) test.
class PrefixFacts {
 public:
  // Facts for the prefixes of length 1 to `count`.
  PrefixFacts(std::span<const WordToken> words, std::size_t count) : words_(words) {
    keys_.reserve(count);
    unsafe_tail_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      // tail_is_unsafe reads the keys already pushed, so each word's key must be pushed before its
      // tail test.
      keys_.push_back(word_key(words[i].word));
      unsafe_tail_.push_back(tail_is_unsafe(i + 1));
      // leading_final_ grows only while every earlier word was final: for final, final, interim,
      // final it stops at 2.
      if (leading_final_ == i && words[i].is_final) ++leading_final_;
    }
  }

  std::size_t size() const { return keys_.size(); }

  // The prefix of length n is non-empty and every word in it is final.
  bool all_final(std::size_t n) const { return n > 0 && n <= leading_final_; }
  bool ends_with_sentence_boundary(std::size_t n) const {
    return n > 0 && is_sentence_end(words_[n - 1].word);
  }
  bool ends_with_soft_boundary(std::size_t n) const {
    return n > 0 && is_soft_end(words_[n - 1].word);
  }
  // An empty prefix counts as unsafe.
  bool ends_with_unsafe_tail(std::size_t n) const { return n == 0 || unsafe_tail_[n - 1]; }

  // Leading final words among the first `upper`.
  std::size_t final_prefix(std::size_t upper) const { return std::min(upper, leading_final_); }

 private:
  // Reads the keys of the last three words of the prefix of length n, empty keys left out.
  bool tail_is_unsafe(std::size_t n) const {
    std::array<std::string_view, 3> tail;
    std::size_t count = 0;
    // Looks back over at most three words. Empty keys in that window are skipped, so they do not
    // hide the word before them.
    for (std::size_t i = n >= 3 ? n - 3 : 0; i < n; ++i) {
      if (!keys_[i].empty()) tail[count++] = keys_[i];
    }
    // A window with no keys at all counts as unsafe.
    if (count == 0) return true;
    if (unsafe_tail_words().contains(tail[count - 1])) return true;
    for (const auto& phrase : kUnsafeTailPhrases) {
      // A phrase longer than the keys found cannot match.
      if (phrase.size > count) continue;
      if (std::equal(phrase.keys.begin(), phrase.keys.begin() + phrase.size,
                     tail.begin() + (count - phrase.size))) {
        return true;
      }
    }
    return false;
  }

  std::span<const WordToken> words_;
  std::vector<std::string> keys_;
  std::vector<bool> unsafe_tail_;
  std::size_t leading_final_ = 0;
};

// The cut finders return a prefix length, 0 for none. Each scans from the longest allowed prefix
// down, so the longest qualifying prefix wins.

std::size_t scan_down(std::size_t upper, std::size_t min_index, auto qualifies) {
  // The lower bound is at least 1, so a prefix of length 0 is never tested; when upper is 0
  // nothing is scanned.
  for (std::size_t n = upper; n >= std::max<std::size_t>(min_index, 1); --n) {
    if (qualifies(n)) return n;
  }
  return 0;
}

std::size_t find_boundary_cut(const PrefixFacts& facts, std::size_t upper, std::size_t min_index,
                              bool include_soft) {
  upper = std::min(upper, facts.size());
  std::size_t cut = scan_down(upper, min_index, [&](std::size_t n) {
    return facts.all_final(n) && facts.ends_with_sentence_boundary(n) &&
           !facts.ends_with_unsafe_tail(n);
  });
  // A sentence end anywhere in range is preferred to a longer soft boundary; soft ends are tried
  // only when no sentence end qualifies.
  if (cut > 0 || !include_soft) return cut;
  return scan_down(upper, min_index, [&](std::size_t n) {
    return facts.all_final(n) && facts.ends_with_soft_boundary(n) &&
           !facts.ends_with_unsafe_tail(n);
  });
}

std::size_t best_boundary_cut(const PrefixFacts& facts, std::size_t upper, std::size_t min_index) {
  return find_boundary_cut(facts, upper, std::max<std::size_t>(min_index, 1), true);
}

std::size_t best_safe_cut(const PrefixFacts& facts, std::size_t upper, std::size_t min_index) {
  upper = std::min(upper, facts.size());
  // When fewer words are allowed than required, there is no cut.
  if (upper < min_index) return 0;
  if (std::size_t cut = best_boundary_cut(facts, upper, min_index)) return cut;
  return scan_down(upper, min_index, [&](std::size_t n) {
    // Last resort: the longest all-final prefix that does not end on an unsafe tail, with or
    // without punctuation.
    return facts.all_final(n) && !facts.ends_with_unsafe_tail(n);
  });
}

bool is_fast_short_utterance(std::span<const WordToken> words, const PrefixFacts& facts,
                             double pause_elapsed, const Settings& settings) {
  std::size_t n = words.size();
  // A negative limit turns this rule off, and a limit of 0 also rejects every non-empty list.
  if (n < 1 || settings.short_utterance_max_words < 0 ||
      n > static_cast<std::size_t>(settings.short_utterance_max_words)) {
    return false;
  }
  if (!facts.all_final(n) || facts.ends_with_unsafe_tail(n)) return false;
  // A known short reply or a sentence end qualifies, but only once the short pause has passed.
  if (short_phrases().contains(phrase_key(words_to_text(words))) ||
      facts.ends_with_sentence_boundary(n)) {
    return pause_elapsed >= settings.short_pause_sec;
  }
  return false;
}

std::optional<SegmentDecision> take(std::span<const WordToken> words, std::size_t count,
                                    const char* reason) {
  auto first = words.begin();
  // Copies the first count words; every caller here passes a count no larger than words.size().
  return SegmentDecision{std::vector<WordToken>(first, first + static_cast<std::ptrdiff_t>(count)),
                         reason};
}

// Settings of 1 or less, negatives included, give 1.
std::size_t at_least_one(int value) {
  return value > 1 ? static_cast<std::size_t>(value) : 1;
}

}  // namespace

std::optional<SegmentDecision> choose_segment(std::span<const WordToken> words,
                                              const SegmentMeasures& measures,
                                              const Settings& settings) {
  namespace reason = segment_reason;
  if (words.empty()) return std::nullopt;

  const std::size_t count = words.size();
  const std::size_t min_words = at_least_one(settings.min_chunk_words);
  const std::size_t soft_target = std::max(min_words, at_least_one(settings.segment_soft_words));
  const std::size_t max_words = std::max(soft_target, at_least_one(settings.segment_max_words));
  const std::size_t upper = std::min(count, max_words);
  // A limit of 0 or below gives 0, so the short-size exception on sentence ends below never
  // applies.
  const std::size_t short_max = settings.short_utterance_max_words > 0
                                    ? static_cast<std::size_t>(settings.short_utterance_max_words)
                                    : 0;
  // Beyond `upper` only the short-utterance rule looks, and only at lists it could take whole.
  const PrefixFacts facts(words, count <= short_max ? count : upper);

  if (is_fast_short_utterance(words, facts, measures.pause_elapsed, settings)) {
    // The take is capped at max_words, which can be smaller than the short limit.
    return take(words, std::min(count, max_words), reason::kShortUtterance);
  }

  if (std::size_t cut = find_boundary_cut(facts, upper, 1, false);
      cut > 0 && (cut <= short_max || cut >= min_words)) {
    return take(words, cut, reason::kSentenceEnd);
  }

  // Falls back to the pause time when no separate silence time was measured.
  const double silence_elapsed = measures.silence_elapsed.value_or(measures.pause_elapsed);
  if (silence_elapsed >= settings.silence_flush_sec) {
    // Flushes all leading final words up to upper, but only when the last of them is not an unsafe
    // tail; no shorter cut is tried.
    if (std::size_t cut = facts.final_prefix(upper); cut > 0 && !facts.ends_with_unsafe_tail(cut)) {
      return take(words, cut, reason::kSilenceFlush);
    }
  }

  // With fewer than min_words, only the three rules above can cut.
  if (count < min_words) return std::nullopt;

  // Sentence or soft ends at or beyond soft_target, once the short pause has passed.
  if (std::size_t cut = find_boundary_cut(facts, upper, soft_target, true);
      cut > 0 && measures.pause_elapsed >= settings.short_pause_sec) {
    return take(words, cut, reason::kSoftBoundary);
  }

  // After the longer phrase pause, any boundary from min_words on is taken; failing that, a safe
  // cut from soft_target on.
  if (measures.pause_elapsed >= settings.phrase_pause_sec) {
    if (std::size_t cut = best_boundary_cut(facts, upper, min_words)) {
      return take(words, cut, reason::kPauseBoundary);
    }
    if (count >= soft_target) {
      if (std::size_t cut = best_safe_cut(facts, upper, soft_target)) {
        return take(words, cut, reason::kPauseSoftTarget);
      }
    }
  }

  // The same two-step choice as for the phrase pause, triggered by the pending run's wait.
  if (measures.pending_wait >= settings.max_segment_wait_sec) {
    if (std::size_t cut = best_boundary_cut(facts, upper, min_words)) {
      return take(words, cut, reason::kMaxWaitBoundary);
    }
    if (count >= soft_target) {
      if (std::size_t cut = best_safe_cut(facts, upper, soft_target)) {
        return take(words, cut, reason::kMaxWait);
      }
    }
  }

  if (count >= max_words) {
    // Once the list reaches max_words, a safe cut of at least min_words is taken, with boundaries
    // tried first.
    if (std::size_t cut = best_safe_cut(facts, max_words, min_words)) {
      return take(words, cut, reason::kMaxWords);
    }
  }

  // Exactly soft_target words, once the pending words have stayed unchanged long enough.
  if (count >= soft_target && measures.stable_elapsed >= settings.stable_interim_sec &&
      facts.all_final(soft_target) && !facts.ends_with_unsafe_tail(soft_target)) {
    return take(words, soft_target, reason::kSoftTarget);
  }

  return std::nullopt;
}

bool can_use_interim(std::span<const WordToken> words, const SegmentMeasures& measures,
                     const Settings& settings) {
  bool all_final = std::all_of(words.begin(), words.end(),
                               [](const WordToken& token) { return token.is_final; });
  // Interim words only matter when some word is not final, so an empty or all-final list gives
  // false.
  if (words.empty() || all_final) return false;
  // The maximum wait overrides stability. Otherwise the words must be stable, then either the
  // short pause or interim_commit_sec of waiting allows interim use.
  if (measures.pending_wait >= settings.max_segment_wait_sec) return true;
  if (measures.stable_elapsed < settings.stable_interim_sec) return false;
  if (measures.pause_elapsed >= settings.short_pause_sec) return true;
  return measures.pending_wait >= settings.interim_commit_sec;
}

}  // namespace talvane::engine
