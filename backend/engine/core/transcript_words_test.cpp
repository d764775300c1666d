#include "backend/engine/core/transcript_words.h"

#include <gtest/gtest.h>

#include <vector>

#include "backend/engine/core/utf8_text.h"

namespace talvane::engine {
namespace {

struct KeyCase {
  const char* input;
  const char* key;
};

TEST(WordKey, LowerCasesEveryScriptAndStripsPunctuation) {
  const KeyCase cases[] = {
      {"Hello,", "hello"},
      {"ДЕЛА?", "дела"},
      {"Ёлка", "ёлка"},
      {"«Привет»", "«привет»"},  // guillemets are not in the stripped set
      {"ЎЗБЕК", "ўзбек"},        // Cyrillic beyond the basic alphabet
      {"Ѐ", "ѐ"},
      {"ΑΘΗΝΑ!", "αθηνα"},
      {"ΟΔΟΣ.", "οδος"},  // a sigma ending a word takes the final form
      {"ΣΑΣ", "σας"},
      {"Σ", "σ"},
      {"ÉCOLE…", "école"},
      {"ŁÓDŹ", "łódź"},  // Latin Extended-A
      {"Straße", "straße"},
      {"İ", "i\xCC\x87"},  // the one letter whose lower case is two code points
      {"Ա", "ա"},          // Armenian: beyond the scripts the engine expects, still lowered
      {"(—)", ""},
      {" - ", ""},
      {"\"'quoted'\"", "quoted"},
      {"don't", "don't"},  // inner apostrophes stay
      {"что-то.", "что-то"},
      {"\xC2\xA0Да\xE3\x80\x80", "да"},  // no-break and ideographic spaces are white space
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(word_key(c.input), c.key) << c.input;
}

TEST(WordKey, InvalidUtf8PassesThroughUnchanged) {
  EXPECT_EQ(word_key("AB\xFF\xD0"), "ab\xFF\xD0");
  EXPECT_EQ(word_key("\xD0\x9F\xC0\xAF"), "\xD0\xBF\xC0\xAF");  // overlong '/' kept as bytes
  EXPECT_EQ(unicode_lower("\xED\xA0\x80"), "\xED\xA0\x80");     // a surrogate is not UTF-8
}

TEST(PhraseKey, IgnoresCaseSpacingAndPunctuation) {
  const KeyCase cases[] = {
      {"Привет, как дела?", "привет как дела"},
      {"  Thank\t you!\n", "thank you"},
      {"so — that", "so that"},
      {"...", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(phrase_key(c.input), c.key) << c.input;
}

TEST(TextHelpers, NormalizeStripAndClean) {
  EXPECT_EQ(normalize_text("  a \t\n b\xE2\x80\x83"
                           "c  "),
            "a b c");
  EXPECT_EQ(strip_word(" [«да»]; "), "«да»");
  EXPECT_EQ(clean_transcript_word(" (дела?) "), "дела?");
  EXPECT_EQ(clean_transcript_word("\"Hello,\""), "Hello,");
}

TEST(TextHelpers, WordsToTextSkipsEmptyWords) {
  std::vector<WordToken> words{
      {"Hello,", 0, 0.2, true}, {"", 0.2, 0.3, true}, {"world.", 0.3, 0.6, false}};
  EXPECT_EQ(words_to_text(words), "Hello, world.");
  EXPECT_EQ(words_to_text({}), "");
}

}  // namespace
}  // namespace talvane::engine
