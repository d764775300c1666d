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
  EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // "ÉTÉ": only the T
}

TEST(FormatFloat, ShortestRoundTripWithWholeValuesEndingInPointZero) {
  EXPECT_EQ(format_float(0.1), "0.1");
  EXPECT_EQ(format_float(-3.0), "-3.0");
  EXPECT_EQ(format_float(1e16), "1e+16");
  EXPECT_EQ(format_float(1.0 / 3.0), "0.3333333333333333");
}

}  // namespace
}  // namespace talvane
