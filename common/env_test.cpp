/*
 * Checks that `env_flag` maps each true word and each false word regardless of case and
 * surrounding blanks. Any other value, and an unset variable, must give the fallback.
 */
#include "common/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace talvane {
namespace {

TEST(EnvFlag, ReadsTheFourWordsEachWayAndFallsBackOnAnythingElse) {
  struct Case {
    const char* value;  // nullptr: unset
    bool fallback;
    bool expected;
  };
  // "" is set but matches neither list, so it yields the fallback. So does "2", which is not
  // treated as a number.
  const Case cases[] = {
      {"1", false, true},      {" On ", false, true},  {"YES", false, true},
      {"true\n", false, true}, {"0", true, false},     {"no", true, false},
      {" OFF", true, false},   {"False", true, false}, {"maybe", true, true},
      {"maybe", false, false}, {"", true, true},       {nullptr, true, true},
      {nullptr, false, false}, {"2", false, false},
  };
  for (const auto& c : cases) {
    if (c.value) {
      setenv("TALVANE_TEST_FLAG", c.value, 1);
    } else {
      unsetenv("TALVANE_TEST_FLAG");
    }
    EXPECT_EQ(env_flag("TALVANE_TEST_FLAG", c.fallback), c.expected)
        << "value=" << (c.value ? c.value : "<unset>") << " fallback=" << c.fallback;
  }
  unsetenv("TALVANE_TEST_FLAG");
}

}  // namespace
}  // namespace talvane
