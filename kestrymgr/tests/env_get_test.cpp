/*
 * Checks how an environment variable is read as a boolean and as text, by setting or unsetting a
 * variable kept for the test and comparing the result with the fallback.
 */
#include "env_get.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(GetEnvBool, OnlyExactWordsOverrideTheFallback) {
  struct Case {
    const char* text;  // null: unset
    bool fallback;
    bool expected;
  };
  // An unrecognised word must give back either fallback, so "yes" and the empty text are listed
  // with both.
  const Case cases[] = {
      {nullptr, true, true},  {nullptr, false, false}, {"true", false, true},  {"1", false, true},
      {"false", true, false}, {"0", true, false},      {"TRUE", false, false}, {"True", false, false},
      {"yes", false, false},  {"yes", true, true},     {"", false, false},     {"", true, true},
      {" 1", false, false},   {"1 ", false, false},    {"01", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "<unset>");
    if (c.text != nullptr) {
      setenv("KSTR_TEST_BOOL", c.text, 1);
    } else {
      // The rows share one variable, so an unset row must remove any value inherited or left by
      // another row.
      unsetenv("KSTR_TEST_BOOL");
    }
    EXPECT_EQ(GetEnvBool("KSTR_TEST_BOOL", c.fallback), c.expected);
  }
}

TEST(GetEnvString, EmptyValueIsReturnedNotTheFallback) {
  unsetenv("KSTR_TEST_TEXT");
  EXPECT_EQ(GetEnvString("KSTR_TEST_TEXT", "44100"), "44100");
  setenv("KSTR_TEST_TEXT", "", 1);
  EXPECT_EQ(GetEnvString("KSTR_TEST_TEXT", "44100"), "");
  setenv("KSTR_TEST_TEXT", "48000", 1);
  EXPECT_EQ(GetEnvString("KSTR_TEST_TEXT", "44100"), "48000");
}

}  // namespace
