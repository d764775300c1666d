#pragma once
// UTF-8 text handling for transcript words: whitespace and lower-casing over all of Unicode, so
// that Russian, Greek or accented Latin words compare the same whatever their case. Bytes that
// are not valid UTF-8 pass through unchanged.

#include <string>
#include <string_view>

namespace talvane::engine {

// One code point decoded from the front of `text`; `length` is 0 only for empty text. An invalid
// or truncated sequence decodes as one byte with `valid` false.
struct DecodedChar {
  char32_t code = 0;
  std::size_t length = 0;
  bool valid = false;
};
DecodedChar decode_utf8(std::string_view text);

// The code point that ends `text`, decoded backwards.
DecodedChar decode_last_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t code);

// Unicode white space: the ASCII blanks, the information separators 0x1C-0x1F, NEL, no-break
// space and the other space separators, and the line and paragraph separators.
bool is_unicode_space(char32_t code);

// The text without the code points that `strip` picks at its start and at its end. An invalid
// byte is never stripped and stops the stripping at its end.
std::string_view strip_both_ends(std::string_view text, bool (*strip)(char32_t code));

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);

// Full Unicode lower-casing: every code point by its lower-case mapping, U+0130 as "i" followed
// by a combining dot above, and a capital sigma that ends a word as the final sigma.
std::string unicode_lower(std::string_view text);

// The number of code points (an invalid byte counts as one).
std::size_t utf8_length(std::string_view text);

// The last `count` code points of `text`, never splitting one.
std::string_view utf8_last(std::string_view text, std::size_t count);

}  // namespace talvane::engine
