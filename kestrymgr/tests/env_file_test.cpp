#include "env_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace std::string_view_literals;

struct LineCase {
  std::string_view line;
  bool assigns;
  std::string_view name;
  std::string_view value;
};

constexpr LineCase kLineCases[] = {
    {"A=b", true, "A", "b"},
    {" A = b ", true, "A", "b "},     // blanks around the name go, blanks after the value stay
    {"\tA\v=\f b", true, "A", "b"},   // every "C" white space character counts
    {"A=\"b c\"", true, "A", "b c"},  // one pair of outer quotes goes, the inner blank stays
    {"A='b c'", true, "A", "b c"},
    {"A='b", true, "A", "'b"},  // a quote at one end only stays
    {"A=b'", true, "A", "b'"},
    {"A=\"b'", true, "A", "\"b'"},  // mismatched quotes stay
    {"A=\"", true, "A", "\""},      // one quote character is not a pair
    {"A=\"\"", true, "A", ""},
    {"A=\"a\"b\"", true, "A", "a\"b"},  // inner quotes stay
    {"A=  \"q\"", true, "A", "q"},      // quotes after leading blanks still pair
    {"A=\"q\" ", true, "A", "\"q\" "},  // a trailing blank ends the value, so no pair
    {"A=", true, "A", ""},
    {"A=b=c", true, "A", "b=c"},            // split at the first "=" only
    {"A B=c", true, "A B", "c"},            // blanks inside the name stay
    {"export A=b", true, "export A", "b"},  // no keywords
    {"A=$HOME\\n", true, "A", "$HOME\\n"},  // no expansion, no escapes
    {" #A=b", true, "#A", "b"},             // a "#" after a blank is part of the name
    {"A=b\r\n", true, "A", "b"},
    {"A=b\n\r\r\n", true, "A", "b"},  // every CR and LF at the end goes
    {"A=b\rc", true, "A", "b\rc"},    // an inner CR stays
    {"A=b\0junk"sv, true, "A", "b"},  // a NUL ends the line, as in a C line buffer
    {"#A=b", false, "", ""},
    {"", false, "", ""},
    {"\r\n", false, "", ""},
    {"no equals sign", false, "", ""},
    {"=value", false, "", ""},
    {"  =value", false, "", ""},
    {"\0A=b"sv, false, "", ""},
};

TEST(EnvFileLine, ParsesNameAndValue) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
    const auto parsed = ParseEnvLine(c.line);
    ASSERT_EQ(parsed.has_value(), c.assigns);
    if (!parsed) continue;
    EXPECT_EQ(parsed->name, c.name);
    EXPECT_EQ(parsed->value, c.value);
  }
}

// Every assignment of `text` read as a file would be.
std::vector<std::pair<std::string, std::string>> ReadAssignments(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> found;
  std::string copy = text;
  std::FILE* file = fmemopen(copy.data(), copy.size(), "r");
  if (file == nullptr) {
    ADD_FAILURE() << "fmemopen failed";
    return found;
  }
  ForEachEnvAssignment(file, [&found](const EnvAssignment& a) { found.emplace_back(a.name, a.value); });
  std::fclose(file);
  return found;
}

using Assignments = std::vector<std::pair<std::string, std::string>>;

TEST(EnvFileReader, CrLfFileLoadsLikeLfFile) {
  const std::string lf = "A=1\n# comment\n\nB = \"two words\"\nno-assignment\nC='x\n";
  std::string crlf;
  for (const char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const Assignments expected = {{"A", "1"}, {"B", "two words"}, {"C", "'x"}};
  EXPECT_EQ(ReadAssignments(lf), expected);
  EXPECT_EQ(ReadAssignments(crlf), expected);
}

TEST(EnvFileReader, LastLineWithoutNewlineCounts) {
  EXPECT_EQ(ReadAssignments("A=1\nB=2"), (Assignments{{"A", "1"}, {"B", "2"}}));
}

TEST(EnvFileReader, LongLinesAreReadIn1023BytePieces) {
  // The first piece takes 1023 bytes: the name, "=" and 1018 value bytes. The rest of the line
  // is a piece of its own, and its "=" makes it an assignment of its own.
  const std::string first = "LONG=" + std::string(1018, 'v');
  const std::string line = first + "NEXT=tail\nAFTER=1\n";
  ASSERT_EQ(first.size(), 1023u);
  EXPECT_EQ(ReadAssignments(line),
            (Assignments{{"LONG", std::string(1018, 'v')}, {"NEXT", "tail"}, {"AFTER", "1"}}));
}

TEST(EnvFileReader, PieceWithoutEqualsIsSkipped) {
  const std::string line = "WIDE=" + std::string(1500, 'w') + "\nB=2\n";
  EXPECT_EQ(ReadAssignments(line), (Assignments{{"WIDE", std::string(1018, 'w')}, {"B", "2"}}));
}

TEST(EnvFileReader, EmptyFileAssignsNothing) { EXPECT_TRUE(ReadAssignments("\n\n").empty()); }

}  // namespace
