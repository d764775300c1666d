/*
 * Tests for the text helpers: blank trimming, ASCII-only case folding, percent escaping and
 * decoding, and float output at both sides of the whole-number cutoff.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(Trim, DropsAsciiBlanksAtBothEndsOnly) {
  EXPECT_EQ(trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim(" \f\v "), "");
  EXPECT_EQ(trim("x"), "x");
}

TEST(AsciiLower, LowersAsciiLettersAndLeavesOtherBytes) {
  EXPECT_EQ(ascii_lower("Bearer ABC-xyz"), "bearer abc-xyz");
  // The non-ASCII bytes around the T must come back unchanged. Only the ASCII letter is lowered.
  EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // "ÉTÉ": only the T
}

TEST(EqualIgnoringAsciiCase, IgnoresOnlyTheCaseOfAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  for (const Case& c : {Case{"Content-Type", "content-TYPE", true}, Case{"", "", true},
                        Case{"https", "HTTPS", true}, Case{"http", "https", false},
                        Case{"\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9", true},
                        Case{"\xC3\x89", "\xC3\xA9", false},  // "É" and "é": not ASCII
                        Case{"a-b", "a_b", false}}) {
    EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(PercentEncode, EscapesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(percent_encode("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(percent_encode("a b/c?d=e&f#g%"), "a%20b%2Fc%3Fd%3De%26f%23g%25");
  // Commas, equals signs and parentheses are escaped, so a value cannot change the filter
  // expression it is placed in.
  EXPECT_EQ(percent_encode("eq.1,or=(id.neq.2)"), "eq.1%2Cor%3D%28id.neq.2%29");
  // The explicit length is needed because the literal starts with a NUL, which would otherwise end
  // the string at once.
  EXPECT_EQ(percent_encode(std::string("\0\xFF\xC3\xA9", 4)), "%00%FF%C3%A9");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(PercentDecode, UndoesEncodingAndLeavesMalformedEscapes) {
  const std::string every_byte = [] {
    std::string bytes;
    for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
    return bytes;
  }();
  // A round trip over all 256 byte values shows that decoding exactly undoes encoding, NUL and
  // high bytes included.
  EXPECT_EQ(percent_decode(percent_encode(every_byte)), every_byte);
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("a+b%2b"), "a+b+");
  EXPECT_EQ(form_decode("a+b%2b"), "a b+");
}

TEST(FormatFloat, ShortestRoundTripWithWholeValuesEndingInPointZero) {
  EXPECT_EQ(format_float(0.1), "0.1");
  EXPECT_EQ(format_float(-3.0), "-3.0");
  // 1e16 is the first whole value outside the "%.1f" branch, so it takes the shortest-form path.
  EXPECT_EQ(format_float(1e16), "1e+16");
  EXPECT_EQ(format_float(1.0 / 3.0), "0.3333333333333333");
}

}  // namespace
}  // namespace talvane
