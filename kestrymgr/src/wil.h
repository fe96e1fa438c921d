#pragma once

#include <cerrno>
#include <exception>

// The supervisor's one exception type for failed system calls, and the few helpers that throw and
// report it. A failure the caller cannot survive is thrown with the errno value and the place of
// the failed test; it is caught only at the edge of a thread, a forked child or an operation that
// reports by return value, and reported there through LogCaughtException.
namespace wil {

namespace details {

// Where a failed test stands. The texts are the compiler's static strings; nothing is owned.
struct FailureInfo {
  const char* file;
  int line;
  const char* function;
};

}  // namespace details

class ResultException : public std::exception {
 public:
  ResultException(int error, details::FailureInfo failure) noexcept : m_error(error), m_failure(failure) {}
  // Thrown by value and caught by reference, so no copy is made in practice; the language still
  // wants a copy constructor for a thrown type. A copy starts without text and builds its own.
  ResultException(const ResultException& other) noexcept
      : m_error(other.m_error), m_failure(other.m_failure) {}
  ResultException& operator=(const ResultException&) = delete;
  ~ResultException() override;

  // "<error text> @<file>:<line> (<function>)\n", built on the first call and kept; under memory
  // exhaustion the bare error text, without location, and nothing is kept.
  const char* what() const noexcept override;

  int GetErrorCode() const noexcept { return m_error; }
  const details::FailureInfo& GetFailureInfo() const noexcept { return m_failure; }

 private:
  mutable char* m_message = nullptr;  // owned; one thread at a time uses an exception, so no lock
  int m_error;
  details::FailureInfo m_failure;
};

// Receives every report of a caught exception once start-up has installed it; null before that.
// Written once before any other thread exists, read afterwards.
using LogExceptionCallback = void (*)(const char* message, const char* what);
extern LogExceptionCallback g_LogExceptionCallback;

namespace details {

// Throws ResultException(error, info) when `condition` holds.
void ThrowErrorIf(bool condition, int error, FailureInfo info);

// Hands a failure to g_LogExceptionCallback, or to standard error while none is installed.
// Either text may be null.
void LogFailure(const char* message, const char* what) noexcept;

// Reports the exception being handled; call it only inside a catch block.
void LogCaughtException(const char* message) noexcept;

// For operations that report by return value: reports the exception being handled, sets errno to
// its code (ENOMEM for out of memory, EINVAL for anything that is not a ResultException) and
// returns -1. Call it only inside a catch block.
int ReturnCaughtExceptionAsErrno() noexcept;

}  // namespace details
}  // namespace wil

#define WIL_FAILURE_INFO (::wil::details::FailureInfo{__FILE__, __LINE__, __func__})

// Throws with the current errno when `condition` holds. The condition is evaluated on its own
// first, so errno is read only after the call that set it.
#define THROW_LAST_ERROR_IF(condition)                                 \
  do {                                                                 \
    const bool wilFailed_ = static_cast<bool>(condition);              \
    ::wil::details::ThrowErrorIf(wilFailed_, errno, WIL_FAILURE_INFO); \
  } while (false)
