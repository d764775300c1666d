#pragma once
// Transcribed words and the text keys through which the engine compares words and phrases. Keys
// ignore case, surrounding punctuation and spacing, so 'Привет, как дела?' and 'привет как дела'
// are the same phrase.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::engine {

// One transcribed word.
struct WordToken {
  std::string word;  // as displayed, with attached punctuation ('дела?', 'Hello,'); never empty
  double start = 0;  // seconds from the start of the transcription stream
  double end = 0;    // never less than start
  bool is_final = false;  // false while the transcriber may still revise the word

  bool operator==(const WordToken&) const = default;
};

// The segment chooser's answer: the leading pending words to cut, and the rule that fired.
struct SegmentDecision {
  std::vector<WordToken> words;
  std::string reason;
};

// Trimmed, with every run of white space replaced by one space.
std::string normalize_text(std::string_view text);

// Trimmed, then without the punctuation . , ! ? … : ; — - – ( ) [ ] { } " ' at either end.
std::string strip_word(std::string_view word);

// Trimmed, then without brackets and quotes at either end; sentence punctuation stays because
// the segment boundaries are read from it.
std::string clean_transcript_word(std::string_view word);

// The stripped word in lower case; empty for a word made only of punctuation.
std::string word_key(std::string_view word);

// The non-empty word keys of the normalised text, joined with single spaces.
std::string phrase_key(std::string_view text);

// The non-empty words joined with single spaces, trimmed.
std::string words_to_text(std::span<const WordToken> words);

}  // namespace talvane::engine
