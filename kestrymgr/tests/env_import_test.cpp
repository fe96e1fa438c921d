#include "env_import.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "log_records_fixture.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "<unset>";
}

class EnvImportTest : public LogRecordsTest {};

TEST(IsImportableName, AcceptsShellNamesButNotTheLoaders) {
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "_", "_X1", "a", "ld_lower", "LDX", "L"}) {
    EXPECT_TRUE(IsImportableName(name)) << name;
  }
  for (const char* name :
       {"", ",guid", "1X", "A-B", "A B", "X\r", "LD_PRELOAD", "LD_LIBRARY_PATH", "LD_", "é", "A.B"}) {
    EXPECT_FALSE(IsImportableName(name)) << name;
  }
}

TEST_F(EnvImportTest, SkipsAndLogsNamesThatMayNotBeImported) {
  unsetenv("LD_PRELOAD");
  EnvOutputImporter importer;
  importer.Add(
      "LD_PRELOAD=/tmp/evil.so\n,guid=42\n=empty\n1X=2\n"
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/dbus-1,guid=42\nDBUS_SESSION_BUS_PID=77\n");
  importer.Finish();
  EXPECT_EQ(Env("LD_PRELOAD"), "<unset>");
  EXPECT_EQ(Env("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/tmp/dbus-1,guid=42");
  EXPECT_EQ(Env("DBUS_SESSION_BUS_PID"), "77");

  std::vector<std::string> texts;
  for (const logd::Record& record : QueuedRecords()) {
    EXPECT_EQ(record.priority, 6) << record.message;  // level 4
    EXPECT_TRUE(record.message.starts_with("parse_env:")) << record.message;
    texts.push_back(Text(record));
  }
  const std::vector<std::string> expected = {
      "skipped key: LD_PRELOAD",
      "skipped key: ,guid",
      "skipped key: ",
      "skipped key: 1X",
      "key: DBUS_SESSION_BUS_ADDRESS, value: unix:path=/tmp/dbus-1,guid=42 \n",
      "key: DBUS_SESSION_BUS_PID, value: 77 \n",
  };
  EXPECT_EQ(texts, expected);
}

TEST_F(EnvImportTest, ALineCutAnywhereByTheReadsIsImportedWhole) {
  const std::string output = "SPLIT_A=unix:path=/tmp/dbus-1,guid=42\n\nSPLIT_B=2\nSPLIT_C=last";
  for (size_t cut = 0; cut <= output.size(); ++cut) {
    SCOPED_TRACE(cut);
    unsetenv("SPLIT_A");
    unsetenv("SPLIT_B");
    unsetenv("SPLIT_C");
    EnvOutputImporter importer;
    importer.Add(std::string_view(output).substr(0, cut));
    importer.Add(std::string_view(output).substr(cut));
    importer.Finish();
    EXPECT_EQ(Env("SPLIT_A"), "unix:path=/tmp/dbus-1,guid=42");
    EXPECT_EQ(Env("SPLIT_B"), "2");
    EXPECT_EQ(Env("SPLIT_C"), "last");  // the output's last line, without a newline
    for (const logd::Record& record : QueuedRecords()) {
      EXPECT_EQ(Text(record).find("skipped"), std::string::npos) << record.message;
    }
  }
}

TEST_F(EnvImportTest, ALineOverTheBoundIsSkippedWholeAndTheNextOneImported) {
  unsetenv("LONG");
  unsetenv("AFTER");
  const std::string atBound = "BOUND=" + std::string(EnvOutputImporter::c_maxLine - 6, 'v');
  const std::string overBound = "LONG=" + std::string(EnvOutputImporter::c_maxLine, 'v');
  EnvOutputImporter importer;
  // In small reads, as a pipe delivers a long line.
  const std::string output = atBound + "\n" + overBound + "\nAFTER=1\n";
  for (size_t at = 0; at < output.size(); at += 1000) importer.Add(std::string_view(output).substr(at, 1000));
  importer.Finish();
  EXPECT_EQ(Env("BOUND"), atBound.substr(6));
  EXPECT_EQ(Env("LONG"), "<unset>");
  EXPECT_EQ(Env("AFTER"), "1");
  std::vector<std::string> skips;
  for (const logd::Record& record : QueuedRecords()) {
    if (Text(record).starts_with("skipped")) skips.push_back(Text(record));
  }
  EXPECT_EQ(skips, std::vector<std::string>{"skipped a line longer than 4096 bytes"});
}

}  // namespace
