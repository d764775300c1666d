/*
 * Decodes, encodes and lower-cases UTF-8 text one code point at a time. decode_utf8 and
 * decode_last_utf8 read a code point from either end and report a bad sequence as one invalid
 * byte. The other functions walk the text through them, so invalid input passes through byte by
 * byte instead of failing. Lower-casing looks code points up in the sorted runs of
 * lower_case_table and handles U+0130 and the capital sigma apart, since the sigma's form depends
 * on the letters around it.
 */
#include "backend/engine/core/utf8_text.h"

#include <algorithm>

#include "backend/engine/core/unicode_lower_table.h"

namespace talvane::engine {

namespace {

// Continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

char32_t lower_code(char32_t code) {
  // ASCII skips the table: A to Z move up by 32 and everything else stays.
  if (code < 0x80) return (code >= 'A' && code <= 'Z') ? code + 32 : code;
  const auto& runs = lower_case_table::kRuns;
  // Binary search for the last run whose first is at or below the code, which needs the runs
  // sorted by first.
  auto it = std::upper_bound(runs.begin(), runs.end(), code,
                             [](char32_t value, const auto& run) { return value < run.first; });
  if (it == runs.begin()) return code;
  const auto& run = *(it - 1);
  // A run shifts only first, first + stride, and so on up to last; any code off that grid or past
  // the end has no mapping and stays as it is.
  if (code > run.last || (code - run.first) % run.stride != 0) return code;
  return static_cast<char32_t>(static_cast<std::int32_t>(code) + run.delta);
}

// The same search as lower_code, over ranges sorted by first: true when the code lies inside the
// range that starts at or below it.
template <std::size_t N>
bool in_ranges(const std::array<lower_case_table::Range, N>& ranges, char32_t code) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), code,
                             [](char32_t value, const auto& range) { return value < range.first; });
  return it != ranges.begin() && code <= (it - 1)->last;
}

// Whether the first code point that is not case-ignorable is a cased letter, reading forwards
// from the start of `text` or backwards from its end.
bool cased_letter_next(std::string_view text, bool backwards) {
  while (!text.empty()) {
    auto decoded = backwards ? decode_last_utf8(text) : decode_utf8(text);
    // An invalid byte is neither cased nor ignorable, so it ends the search with false.
    if (!decoded.valid) return false;
    if (in_ranges(lower_case_table::kCased, decoded.code)) return true;
    // Case-ignorable code points are stepped over, and anything else that is not cased stops the
    // search.
    if (!in_ranges(lower_case_table::kCaseIgnorable, decoded.code)) return false;
    if (backwards) {
      text.remove_suffix(decoded.length);
    } else {
      text.remove_prefix(decoded.length);
    }
  }
  return false;
}

}  // namespace

DecodedChar decode_utf8(std::string_view text) {
  if (text.empty()) return {};
  auto lead = static_cast<unsigned char>(text[0]);
  // A byte below 0x80 is a complete one-byte code point.
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, smallest = 0x10000;
  } else {
    // A continuation byte, or a byte from F8 up, cannot start a sequence.
    return {lead, 1, false};
  }
  // A sequence cut short by the end of the text is reported as its lead byte alone, so callers
  // move on by one byte.
  if (text.size() < length) return {lead, 1, false};
  for (std::size_t i = 1; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (!is_continuation(byte)) return {lead, 1, false};
    code = (code << 6) | (byte & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    // For example, C0 AF decodes to 0x2F, below the two-byte minimum of 0x80, so it is rejected as
    // overlong.
    return {lead, 1, false};
  }
  return {code, length, true};
}

DecodedChar decode_last_utf8(std::string_view text) {
  if (text.empty()) return {};
  // Walks back from the last byte over continuation bytes to the byte that may lead the sequence.
  std::size_t start = text.size() - 1;
  // A code point is at most four bytes: step back over at most three continuation bytes.
  while (start > 0 && text.size() - start < 4 &&
         is_continuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  auto decoded = decode_utf8(text.substr(start));
  // The result counts only when the sequence from that lead ends exactly at the text's end;
  // otherwise, as with a stray continuation byte, the last byte alone is reported as invalid.
  if (decoded.valid && start + decoded.length == text.size()) return decoded;
  return {static_cast<unsigned char>(text.back()), 1, false};
}

// Chooses the one- to four-byte form from the size of the value alone.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool is_unicode_space(char32_t code) {
  // Among control codes, only tab to carriage return and 0x1C to 0x1F count, besides the space
  // itself.
  if (code <= 0x20) return code == 0x20 || (code >= 0x09 && code <= 0x0D) || code >= 0x1C;
  switch (code) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 to U+200A are the remaining space separators that the header lists.
      return code >= 0x2000 && code <= 0x200A;
  }
}

std::string_view strip_both_ends(std::string_view text, bool (*strip)(char32_t code)) {
  while (!text.empty()) {
    auto first = decode_utf8(text);
    // An invalid byte stops the stripping, so nothing beyond it is removed from that end.
    if (!first.valid || !strip(first.code)) break;
    text.remove_prefix(first.length);
  }
  while (!text.empty()) {
    auto last = decode_last_utf8(text);
    if (!last.valid || !strip(last.code)) break;
    text.remove_suffix(last.length);
  }
  return text;
}

std::string_view trim_unicode(std::string_view text) {
  return strip_both_ends(text, is_unicode_space);
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  // The extra byte leaves room for U+0130, which grows from two bytes to three.
  out.reserve(text.size() + 1);
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = decode_utf8(text.substr(at));
    if (!decoded.valid) {
      // An invalid byte is copied as it is, and the loop advances by one byte because decode_utf8
      // reports length 1.
      out += text[at];
    } else if (decoded.code < 0x80) {
      out += static_cast<char>(lower_code(decoded.code));
    } else if (decoded.code == 0x0130) {
      out += "i\xCC\x87";  // LATIN CAPITAL LETTER I WITH DOT ABOVE: "i" + U+0307
    } else if (decoded.code == 0x03A3) {
      // A capital sigma that ends a word becomes the final sigma.
      bool word_end = cased_letter_next(text.substr(0, at), true) &&
                      !cased_letter_next(text.substr(at + decoded.length), false);
      append_utf8(out, word_end ? 0x03C2 : 0x03C3);
    } else {
      append_utf8(out, lower_code(decoded.code));
    }
    at += decoded.length;
  }
  return out;
}

// Each invalid byte counts as one; the loop always advances because length is 0 only for empty
// text.
std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(decode_utf8(text).length);
    ++count;
  }
  return count;
}

// Removes `count` code points from the end, then returns the bytes after what remains; with fewer
// code points than `count`, the whole text comes back.
std::string_view utf8_last(std::string_view text, std::size_t count) {
  std::string_view rest = text;
  for (std::size_t i = 0; i < count && !rest.empty(); ++i) {
    rest.remove_suffix(decode_last_utf8(rest).length);
  }
  return text.substr(rest.size());
}

}  // namespace talvane::engine
