/*
 * Tests `parse_dotenv` on every line form it accepts, then tests the upward search and the
 * `override` rule against a real temporary directory tree.
 */
#include "common/dotenv.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace talvane {
namespace {

TEST(Dotenv, ParsesTheForms) {
  // Expansion reads the environment while parsing, so the variable must be set before the call.
  setenv("TALVANE_DOTENV_OUTER", "outer", 1);
  // DEFAULTED assumes TALVANE_DOTENV_UNSET is unset, so the ":-" fallback applies. "not an
  // assignment" has no '=' and is dropped.
  auto vars = parse_dotenv(
      "# comment\n"
      "\n"
      "PLAIN=value\n"
      "  SPACED = with blanks  \n"
      "export EXPORTED=1\n"
      "INLINE=abc # a comment\n"
      "HASH=a#b\n"
      "SINGLE='lit ${PLAIN} \\n'\n"
      "DOUBLE=\"line\\nnext ${PLAIN}\"\n"
      "MULTI=\"one\n"
      "two\"\n"
      "FROM_ENV=${TALVANE_DOTENV_OUTER}/x\n"
      "DEFAULTED=${TALVANE_DOTENV_UNSET:-fallback}\n"
      "EMPTY=\n"
      "not an assignment\n"
      "CRLF=win\r\n");
  const std::map<std::string, std::string> expected = {
      {"PLAIN", "value"},
      {"SPACED", "with blanks"},
      {"EXPORTED", "1"},
      {"INLINE", "abc"},
      {"HASH", "a#b"},
      {"SINGLE", "lit ${PLAIN} \\n"},
      {"DOUBLE", "line\nnext value"},
      {"MULTI", "one\ntwo"},
      {"FROM_ENV", "outer/x"},
      {"DEFAULTED", "fallback"},
      {"EMPTY", ""},
      {"CRLF", "win"},
  };
  EXPECT_EQ(vars, expected);
  unsetenv("TALVANE_DOTENV_OUTER");
}

TEST(Dotenv, FindsTheNearestFileUpwardAndRespectsOverride) {
  // The process id in the name keeps concurrent test runs apart.
  auto root =
      std::filesystem::temp_directory_path() / ("talvane-dotenv-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "a" / "b");
  std::ofstream(root / ".env") << "TALVANE_DOTENV_A=file\nTALVANE_DOTENV_B=file\n";

  auto found = find_dotenv(root / "a" / "b");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, root / ".env");

  // A, already set, must survive a non-overriding load. B, unset, must be filled from the file.
  setenv("TALVANE_DOTENV_A", "env", 1);
  unsetenv("TALVANE_DOTENV_B");
  ASSERT_TRUE(load_dotenv(*found, /*override=*/false));
  EXPECT_STREQ(getenv("TALVANE_DOTENV_A"), "env");
  EXPECT_STREQ(getenv("TALVANE_DOTENV_B"), "file");
  ASSERT_TRUE(load_dotenv(*found, /*override=*/true));
  EXPECT_STREQ(getenv("TALVANE_DOTENV_A"), "file");

  // A missing file must report false rather than load nothing silently.
  EXPECT_FALSE(load_dotenv(root / "missing.env", true));
  unsetenv("TALVANE_DOTENV_A");
  unsetenv("TALVANE_DOTENV_B");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace talvane
