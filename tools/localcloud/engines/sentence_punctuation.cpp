/*
 * Fills each word's written form from its bare word. The first word and forms of "i" are
 * capitalised, and when the words end an utterance the last word gets "?" if the first word is in
 * a fixed list of question openers, and "." otherwise.
 */
#include "tools/localcloud/engines/sentence_punctuation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace talvane::localcloud {

namespace {

constexpr std::array<std::string_view, 23> kQuestionOpeners = {
    "what", "where", "when",  "who",  "whom",  "whose",  "why",  "which",
    "how",  "is",    "are",   "am",   "was",   "were",   "do",   "does",
    "did",  "can",   "could", "will", "would", "should", "shall"};

bool opens_question(const std::string& word) {
  return std::find(kQuestionOpeners.begin(), kQuestionOpeners.end(), word) !=
         kQuestionOpeners.end();
}

// "i", "i'm", "i'd", "i'll", "i've".
bool is_pronoun_i(const std::string& word) {
  // "i" followed by an apostrophe and at least one more character; a lone "i'" does not match.
  return word == "i" || (word.size() > 2 && word[0] == 'i' && word[1] == '\'');
}

std::string capitalised(std::string word) {
  // Only the first byte is upper-cased, so a word starting with a non-ASCII letter keeps its first
  // letter as it is.
  if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

}  // namespace

void punctuate_utterance(std::vector<RecognisedWord>& words, bool ends_utterance) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i].word;
    // Any earlier punctuated_word is overwritten.
    words[i].punctuated_word = i == 0 || is_pronoun_i(word) ? capitalised(word) : word;
  }
  if (ends_utterance && !words.empty()) {
    // The opener test is an exact lower-case match on the first bare word: ["where","is","it"]
    // gives "Where is it?".
    words.back().punctuated_word += opens_question(words.front().word) ? "?" : ".";
  }
}

}  // namespace talvane::localcloud
