/*
 * Logs through the logging functions and reads the records back from the fixture's receiver,
 * checking layout, priority, length limit and exception texts. A message normally reads
 * "function:line: text", with the level turned into a priority kept outside the text.
 */
#include "log_print.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "log_records_fixture.h"
#include "wil.h"

namespace {

using LogPrintTest = LogRecordsTest;

TEST_F(LogPrintTest, RecordHoldsTagFunctionLineAndMessage) {
  LogPrint(5, "Caller", 42, "value %d of %s", 7, "x");
  const logd::Record record = NextRecord();
  EXPECT_EQ(record.kind, logd::RecordKind::Text);
  EXPECT_EQ(record.buffer_id, 0);
  EXPECT_EQ(record.tag, "kestrymgr");
  EXPECT_EQ(record.message, "Caller:42: value 7 of x");
}

TEST_F(LogPrintTest, MacroNamesTheEnclosingFunctionUnqualified) {
  // The macro call must stay on the line right after this one, or the expected number is wrong.
  const int line = __LINE__ + 1;
  LOG_PRINT(5, "hello");
  EXPECT_EQ(NextRecord().message, "TestBody:" + std::to_string(line) + ": hello");
}

TEST_F(LogPrintTest, LevelsMapToAndroidPriorities) {
  struct Case {
    int level;
    int priority;
  };
  // Levels 3, 4 and 5 become Android's fatal (7), error (6) and info (4). Other levels, negative
  // ones too, become debug (3).
  const Case cases[] = {{3, 7}, {4, 6}, {5, 4}, {0, 3}, {2, 3}, {6, 3}, {-1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    LogPrint(c.level, "f", 1, "m");
    EXPECT_EQ(NextRecord().priority, c.priority);
  }
}

TEST_F(LogPrintTest, LongMessageIsCutToTheRecordBuffer) {
  const std::string longText(3000, 'a');
  LogPrint(5, "Fn", 9, "%s", longText.c_str());
  const logd::Record record = NextRecord();
  const std::string prefix = "Fn:9: ";
  // The limit includes the prefix: "Fn:9: " takes 6 bytes, which leaves 2041 for the message.
  ASSERT_EQ(record.message.size(), 2047u);
  EXPECT_EQ(record.message.substr(0, prefix.size()), prefix);
  EXPECT_EQ(record.message.substr(prefix.size()), std::string(2047 - prefix.size(), 'a'));
}

TEST_F(LogPrintTest, PrefixThatDoesNotFitIsLeftOut) {
  // The name alone is longer than the 2047 bytes a record holds, so the prefix is dropped whole
  // and the message survives.
  const std::string hugeName(2100, 'n');
  LogPrint(4, hugeName.c_str(), 1, "message %d", 5);
  const logd::Record record = NextRecord();
  EXPECT_EQ(record.priority, 6);
  EXPECT_EQ(record.message, "message 5");
}

TEST_F(LogPrintTest, LogExceptionWritesOneFatalRecord) {
  // A null context is replaced by "Exception:", and a null message by "unknown exception".
  LogException(nullptr, "x");
  logd::Record record = NextRecord();
  EXPECT_EQ(record.priority, 7);
  EXPECT_TRUE(record.message.starts_with("LogException:"));
  EXPECT_TRUE(record.message.ends_with(": Exception: x")) << record.message;

  LogException("context", "y");
  EXPECT_TRUE(NextRecord().message.ends_with(": context y"));

  LogException(nullptr, nullptr);
  EXPECT_TRUE(NextRecord().message.ends_with(": Exception: unknown exception"));
}

TEST_F(LogPrintTest, CaughtResultExceptionReachesTheLogThroughTheHook) {
  // The hook is global and stays set after this test.
  wil::g_LogExceptionCallback = LogException;
  try {
    throw wil::ResultException(ENOENT, wil::details::FailureInfo{"file.cpp", 31, "Step"});
  } catch (...) {
    // Called inside the handler, because the exception is not passed along and can only be found
    // while it is being handled.
    wil::details::LogCaughtException(nullptr);
  }
  const logd::Record record = NextRecord();
  EXPECT_EQ(record.priority, 7);
  const std::string expected = std::string("Exception: ") + std::strerror(ENOENT) + " @file.cpp:31 (Step)\n";
  EXPECT_TRUE(record.message.ends_with(expected)) << record.message;
  EXPECT_TRUE(QueuedRecords().empty());
}

}  // namespace
