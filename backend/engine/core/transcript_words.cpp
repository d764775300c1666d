/*
 * Cleans transcribed words and builds the text keys the engine compares them by, using the UTF-8
 * helpers. normalize_text reduces white space; strip_word removes punctuation, brackets and quotes
 * at both ends, and clean_transcript_word removes only brackets and quotes. word_key lower-cases
 * the stripped word, and phrase_key joins the non-empty word keys of normalised text.
 */
#include "backend/engine/core/transcript_words.h"

#include "backend/engine/core/utf8_text.h"

namespace talvane::engine {

namespace {

bool is_word_punctuation(char32_t code) {
  switch (code) {
    case '.':
    case ',':
    case '!':
    case '?':
    case U'\u2026':  // …
    case ':':
    case ';':
    case U'\u2014':  // —
    case '-':
    case U'\u2013':  // –
      return true;
    default:
      return false;
  }
}

bool is_bracket_or_quote(char32_t code) {
  switch (code) {
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '"':
    case '\'':
      return true;
    default:
      return false;
  }
}

// White space is trimmed first, then punctuation, brackets and quotes are removed from both ends.
std::string_view strip_word_view(std::string_view word) {
  return strip_both_ends(trim_unicode(word), [](char32_t code) {
    return is_word_punctuation(code) || is_bracket_or_quote(code);
  });
}

}  // namespace

std::string normalize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space_pending = false;
  while (!text.empty()) {
    auto decoded = decode_utf8(text);
    // Invalid bytes are never read as space and are copied through as they are. A pending space is
    // written only before later text, so "  a \t b " becomes "a b".
    if (decoded.valid && is_unicode_space(decoded.code)) {
      space_pending = !out.empty();
    } else {
      if (space_pending) out += ' ';
      space_pending = false;
      out.append(text.substr(0, decoded.length));
    }
    text.remove_prefix(decoded.length);
  }
  return out;
}

std::string strip_word(std::string_view word) {
  return std::string(strip_word_view(word));
}

// Only brackets and quotes are removed, so sentence punctuation stays.
std::string clean_transcript_word(std::string_view word) {
  return std::string(strip_both_ends(trim_unicode(word), is_bracket_or_quote));
}

std::string word_key(std::string_view word) {
  return unicode_lower(strip_word_view(word));
}

std::string phrase_key(std::string_view text) {
  std::string normalized = normalize_text(text);
  std::string key;
  std::string_view rest = normalized;
  while (!rest.empty()) {
    auto space = rest.find(' ');
    // For the last part, find gives npos, and substr then takes the rest of the text.
    std::string part_key = word_key(rest.substr(0, space));
    // Punctuation-only parts give empty keys and are skipped, so "hi , there" gives "hi there".
    if (!part_key.empty()) {
      if (!key.empty()) key += ' ';
      key += part_key;
    }
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return key;
}

std::string words_to_text(std::span<const WordToken> words) {
  std::string text;
  for (const auto& token : words) {
    if (token.word.empty()) continue;
    if (!text.empty()) text += ' ';
    text += token.word;
  }
  // Only the joined text is trimmed at its ends; the words inside it are not trimmed.
  return std::string(trim_unicode(text));
}

}  // namespace talvane::engine
