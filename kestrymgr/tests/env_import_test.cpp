/*
 * Feeds program output to an importer in pieces and checks which assignments reach the process
 * environment and what is logged for them. Names must start with "DBUS_" and go on with shell name
 * characters; others leave the environment alone and give a "skipped" record. A test calls Add for
 * each piece and then Finish, which completes a last line without a newline. The environment
 * outlives a test, so names are unset first where an old value could mislead the check.
 */
#include "env_import.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "log_records_fixture.h"

namespace {

// A missing variable reads as "<unset>", which keeps it apart from one set to the empty string.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "<unset>";
}

class EnvImportTest : public LogRecordsTest {};

TEST(IsImportableName, AcceptsOnlyTheSessionBussOwnShellNames) {
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SESSION_BUS_PID", "DBUS_SESSION_BUS_WINDOWID",
                           "DBUS_", "DBUS_x1"}) {
    EXPECT_TRUE(IsImportableName(name)) << name;
  }
  for (const char* name : {"", ",guid", "1X", "DBUS", "dbus_x", "DBUS_A-B", "DBUS_A B", "DBUS_X\r", "DBUS_é",
                           "LD_PRELOAD", "PATH", "GCONV_PATH", "PYTHONPATH", "BASH_ENV", "ENV", "XDBUS_X"}) {
    EXPECT_FALSE(IsImportableName(name)) << name;
  }
}

TEST_F(EnvImportTest, SkipsAndLogsEverythingButTheBussVariables) {
  // A session user's program in place of the bus launcher tries to steer root's later children.
  const char* const steering[] = {"LD_PRELOAD", "PATH", "GCONV_PATH", "PYTHONPATH", "BASH_ENV"};
  const std::string path = Env("PATH");
  for (const char* name : steering) {
    // PATH is compared with its old value instead. The other names must be absent beforehand, or
    // an inherited value would fail the check after the import.
    if (std::string(name) != "PATH") unsetenv(name);
  }
  EnvOutputImporter importer;
  importer.Add(
      "LD_PRELOAD=/tmp/evil.so\nPATH=/home/velmira/bin:/usr/bin\nGCONV_PATH=/home/velmira/gconv\n"
      "PYTHONPATH=/home/velmira/py\nBASH_ENV=/home/velmira/.evil\n,guid=42\n=empty\n1X=2\n"
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/dbus-1,guid=42\nDBUS_SESSION_BUS_PID=77\n");
  importer.Finish();
  for (const char* name : steering) {
    EXPECT_EQ(Env(name), std::string(name) == "PATH" ? path : "<unset>") << name;
  }
  EXPECT_EQ(Env("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/tmp/dbus-1,guid=42");
  EXPECT_EQ(Env("DBUS_SESSION_BUS_PID"), "77");

  std::vector<std::string> texts;
  for (const logd::Record& record : QueuedRecords()) {
    EXPECT_EQ(record.priority, 6) << record.message;  // level 4
    EXPECT_TRUE(record.message.starts_with("parse_env:")) << record.message;
    texts.push_back(Text(record));
  }
  // One record for each input line, in input order. The line "=empty" has an empty name, hence the
  // bare "skipped key: ".
  const std::vector<std::string> expected = {
      "skipped key: LD_PRELOAD",
      "skipped key: PATH",
      "skipped key: GCONV_PATH",
      "skipped key: PYTHONPATH",
      "skipped key: BASH_ENV",
      "skipped key: ,guid",
      "skipped key: ",
      "skipped key: 1X",
      "key: DBUS_SESSION_BUS_ADDRESS, value: unix:path=/tmp/dbus-1,guid=42 \n",
      "key: DBUS_SESSION_BUS_PID, value: 77 \n",
  };
  EXPECT_EQ(texts, expected);
}

TEST_F(EnvImportTest, ALineCutAnywhereByTheReadsIsImportedWhole) {
  const std::string output = "DBUS_A=unix:path=/tmp/dbus-1,guid=42\n\nDBUS_B=2\nDBUS_C=last";
  // The first and last cuts make one piece empty; those between split names, values and line ends.
  for (size_t cut = 0; cut <= output.size(); ++cut) {
    SCOPED_TRACE(cut);
    unsetenv("DBUS_A");
    unsetenv("DBUS_B");
    unsetenv("DBUS_C");
    EnvOutputImporter importer;
    importer.Add(std::string_view(output).substr(0, cut));
    importer.Add(std::string_view(output).substr(cut));
    importer.Finish();
    EXPECT_EQ(Env("DBUS_A"), "unix:path=/tmp/dbus-1,guid=42");
    EXPECT_EQ(Env("DBUS_B"), "2");
    EXPECT_EQ(Env("DBUS_C"), "last");  // the output's last line, without a newline
    for (const logd::Record& record : QueuedRecords()) {
      // The empty line after DBUS_A must not count as a skipped key, wherever the cut falls.
      EXPECT_EQ(Text(record).find("skipped"), std::string::npos) << record.message;
    }
  }
}

TEST_F(EnvImportTest, ALineOverTheBoundIsSkippedWholeAndTheNextOneImported) {
  unsetenv("DBUS_LONG");
  unsetenv("DBUS_AFTER");
  const std::string atBound = "DBUS_BOUND=" + std::string(EnvOutputImporter::c_maxLine - 11, 'v');
  const std::string overBound = "DBUS_LONG=" + std::string(EnvOutputImporter::c_maxLine, 'v');
  EnvOutputImporter importer;
  // In small reads, as a pipe delivers a long line.
  const std::string output = atBound + "\n" + overBound + "\nDBUS_AFTER=1\n";
  for (size_t at = 0; at < output.size(); at += 1000) importer.Add(std::string_view(output).substr(at, 1000));
  importer.Finish();
  EXPECT_EQ(Env("DBUS_BOUND"), atBound.substr(11));
  EXPECT_EQ(Env("DBUS_LONG"), "<unset>");
  EXPECT_EQ(Env("DBUS_AFTER"), "1");
  std::vector<std::string> skips;
  for (const logd::Record& record : QueuedRecords()) {
    if (Text(record).starts_with("skipped")) skips.push_back(Text(record));
  }
  // The long line spans several reads but gives one record, and its tail must not be taken for a
  // line of its own.
  EXPECT_EQ(skips, std::vector<std::string>{"skipped a line longer than 4096 bytes"});
}

}  // namespace
