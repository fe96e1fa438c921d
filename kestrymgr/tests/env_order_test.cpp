/*
 * Checks that the leading digits of a file name give a signed 32-bit order, that only names ending
 * in ".conf" count, and that entries sort by order first and path second.
 */
#include "env_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(EnvOrder, LeadingDigitsGiveTheOrder) {
  struct Case {
    const char* name;
    int32_t order;
  };
  // Large numbers wrap instead of stopping at the limit: 99999999999 is 23 * 2^32 + 1215752191, so
  // its order is 1215752191. A name without a leading digit gets 0.
  const Case cases[] = {
      {"a.conf", 0},
      {"10-a.conf", 10},
      {"9b.conf", 9},
      {"007.conf", 7},
      {"2147483647.conf", INT32_MAX},
      {"2147483648.conf", INT32_MIN},  // wraps into the negative range
      {"4294967297.conf", 1},          // 2^32 + 1
      {"99999999999.conf", static_cast<int32_t>(99999999999ULL % 4294967296ULL)},
      {"-5.conf", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EnvOrderOf(c.name), c.order);
  }
}

TEST(EnvOrder, OnlyNamesEndingInConfCount) {
  struct Case {
    const char* name;
    bool conf;
  };
  const Case cases[] = {{"a.conf", true},  {".conf", true},    {"x.conf.bak", false}, {"conf", false},
                        {"a.CONF", false}, {"a.conf~", false}, {"aconf", false},      {"a..conf", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsEnvConfName(c.name), c.conf);
  }
}

TEST(EnvOrder, SortsBySignedOrderThenByUnsignedPathBytes) {
  std::vector<EnvEntry> entries = {
      {10, "/d/10-a.conf"},
      {9, "/d/9-b.conf"},
      {0, "/d/b.conf"},
      {0, "/d/a.conf"},
      {INT32_MIN, "/d/2147483648.conf"},
      {0, "/d/\xc3\xa9.conf"},
      {0, "/d/a.conf.x"},
      {0, "/d/Z.conf"},
  };
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> paths;
  for (const EnvEntry& e : entries) paths.push_back(e.path);
  // The wrapped order is negative and goes first. Within order 0, "Z" (0x5a) precedes "a" (0x61),
  // and 0xc3 comes last, where a signed comparison would put it first.
  const std::vector<std::string> expected = {
      "/d/2147483648.conf", "/d/Z.conf",        "/d/a.conf",   "/d/a.conf.x",
      "/d/b.conf",          "/d/\xc3\xa9.conf", "/d/9-b.conf", "/d/10-a.conf",
  };
  EXPECT_EQ(paths, expected);
}

}  // namespace
