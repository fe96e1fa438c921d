/*
 * Checks the error helpers of wil.h: the text and location carried by ResultException, the
 * throwing helpers, what reaches the log hook, and how a caught exception becomes errno and -1.
 * Tests on the WilTest fixture install RecordingHook, which stores its arguments in globals that
 * SetUp clears. TearDown removes the hook again, because it is global and would otherwise stay in
 * place for later tests.
 */
#include "wil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// An empty optional stands for a null argument, which keeps it distinct from an empty string.
struct HookCall {
  std::optional<std::string> message;
  std::optional<std::string> what;
};
HookCall g_lastCall;
int g_calls = 0;

// Copies both texts, since the pointers may belong to an exception that is gone by the time the
// test compares them.
void RecordingHook(const char* message, const char* what) {
  ++g_calls;
  g_lastCall.message = message ? std::optional<std::string>(message) : std::nullopt;
  g_lastCall.what = what ? std::optional<std::string>(what) : std::nullopt;
}

class WilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = 0;
    g_lastCall = {};
    wil::g_LogExceptionCallback = RecordingHook;
  }
  void TearDown() override { wil::g_LogExceptionCallback = nullptr; }
};

TEST(ResultException, WhatNamesErrorAndLocationAndIsBuiltOnce) {
  const wil::ResultException e(13, wil::details::FailureInfo{"f", 7, "g"});
  const char* first = e.what();
  EXPECT_EQ(std::string(first), std::string(std::strerror(13)) + " @f:7 (g)\n");
  // Compares addresses, not characters: a second call has to return the same buffer.
  EXPECT_EQ(e.what(), first);
}

TEST(ResultException, ThrowErrorIfThrowsOnlyWhenTheConditionHolds) {
  const wil::details::FailureInfo info{"file.cpp", 12, "Fn"};
  EXPECT_NO_THROW(wil::details::ThrowErrorIf(false, 5, info));
  try {
    wil::details::ThrowErrorIf(true, 5, info);
    FAIL() << "nothing thrown";
  } catch (const wil::ResultException& e) {
    EXPECT_EQ(e.GetErrorCode(), 5);
    EXPECT_STREQ(e.GetFailureInfo().file, "file.cpp");
    EXPECT_EQ(e.GetFailureInfo().line, 12);
    EXPECT_STREQ(e.GetFailureInfo().function, "Fn");
  }
}

TEST(ResultException, ThrowLastErrorIfReadsErrnoAfterTheCall) {
  // errno changes only while the macro evaluates its condition. A macro that read errno beforehand
  // would report the 0 set below instead of EACCES.
  auto failingCall = [] {
    errno = EACCES;
    return -1;
  };
  errno = 0;
  try {
    THROW_LAST_ERROR_IF(failingCall() < 0);
    FAIL() << "nothing thrown";
  } catch (const wil::ResultException& e) {
    EXPECT_EQ(e.GetErrorCode(), EACCES);
    // GoogleTest compiles the body of each test into a method named TestBody.
    EXPECT_STREQ(e.GetFailureInfo().function, "TestBody");
    // Searches for the file name only, as the path in front of it depends on how the build names
    // its sources.
    EXPECT_NE(std::string(e.GetFailureInfo().file).find("wil_test.cpp"), std::string::npos);
  }
}

TEST(ResultException, CopyBuildsItsOwnText) {
  const wil::ResultException original(2, wil::details::FailureInfo{"a", 1, "b"});
  // Builds the original's text before the copy is made, so a copy that merely took over the
  // pointer would be caught by the address check.
  const char* originalText = original.what();
  const wil::ResultException copy(original);
  EXPECT_NE(copy.what(), originalText);
  EXPECT_STREQ(copy.what(), originalText);
}

TEST_F(WilTest, LogCaughtExceptionPassesTheTextOfStandardExceptions) {
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    // Takes no exception argument, so it has to be called inside a handler, where the current
    // exception can be found.
    wil::details::LogCaughtException("context");
  }
  ASSERT_EQ(g_calls, 1);
  EXPECT_EQ(g_lastCall.message, "context");
  EXPECT_EQ(g_lastCall.what, "boom");
}

TEST_F(WilTest, LogCaughtExceptionPassesNoTextForOtherExceptions) {
  try {
    throw 42;
  } catch (...) {
    wil::details::LogCaughtException(nullptr);
  }
  ASSERT_EQ(g_calls, 1);
  // A null context has to reach the hook as null, and an int offers no what() to pass on.
  EXPECT_EQ(g_lastCall.message, std::nullopt);
  EXPECT_EQ(g_lastCall.what, std::nullopt);
}

TEST(LogFailure, WritesToStandardErrorWithoutHook) {
  // This test does not use the fixture, so it clears the hook itself.
  wil::g_LogExceptionCallback = nullptr;
  ::testing::internal::CaptureStderr();
  wil::details::LogFailure("msg", "text");
  wil::details::LogFailure(nullptr, "only");
  wil::details::LogFailure("alone", nullptr);
  // The three calls cover both texts, only the exception text and only the message: the prefix
  // appears just where there is an exception text, and a missing part leaves no blank line.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "msg\nException: text\nException: only\nalone\n");
}

// What an operation that reports by return value turns each kind of exception into.
TEST_F(WilTest, CaughtExceptionsBecomeErrnoAndMinusOne) {
  struct Case {
    const char* name;
    void (*thrower)();
    int expectedErrno;
  };
  const Case cases[] = {
      {"ResultException", [] { throw wil::ResultException(ECHILD, WIL_FAILURE_INFO); }, ECHILD},
      {"bad_alloc", [] { throw std::bad_alloc(); }, ENOMEM},
      {"runtime_error", [] { throw std::runtime_error("x"); }, EINVAL},
      {"int", [] { throw 7; }, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything is reset for each case. The last two both expect EINVAL, so a value left from the
    // one before could otherwise hide a missing assignment.
    g_calls = 0;
    errno = 0;
    int result = 0;
    try {
      c.thrower();
    } catch (...) {
      // The return value is -1 for each kind; errno alone tells them apart. A ResultException
      // keeps its own code, here ECHILD, while bad_alloc becomes ENOMEM and the others EINVAL.
      result = wil::details::ReturnCaughtExceptionAsErrno();
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, c.expectedErrno);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_lastCall.message, std::nullopt);
  }
}

}  // namespace
