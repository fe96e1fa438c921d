/*
 * Carries a failed system call from the test that noticed it to the edge where it becomes a log
 * record and an errno value. ThrowErrorIf raises the exception, what() builds its text when first
 * asked, and the reporting functions run inside a catch block and send that text to the installed
 * callback or to standard error.
 */
#include "wil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace wil {

LogExceptionCallback g_LogExceptionCallback = nullptr;

ResultException::~ResultException() { delete[] m_message; }

const char* ResultException::what() const noexcept {
  if (m_message != nullptr) return m_message;
  constexpr size_t kSize = 4096;
  char* buffer = new (std::nothrow) char[kSize];
  if (buffer == nullptr) return std::strerror(m_error);
  std::memset(buffer, 0, kSize);
  m_message = buffer;
  std::snprintf(m_message, kSize, "%s @%s:%d (%s)\n", std::strerror(m_error), m_failure.file, m_failure.line,
                m_failure.function);
  return m_message;
}

namespace details {

void ThrowErrorIf(bool condition, int error, FailureInfo info) {
  if (condition) throw ResultException(error, info);
}

void LogFailure(const char* message, const char* what) noexcept {
  if (g_LogExceptionCallback != nullptr) {
    g_LogExceptionCallback(message, what);
    return;
  }
  if (message != nullptr) std::fprintf(stderr, "%s\n", message);
  if (what != nullptr) std::fprintf(stderr, "Exception: %s\n", what);
}

void LogCaughtException(const char* message) noexcept {
  try {
    // A bare throw raises the handled exception again so its type can be matched; with none in
    // flight it ends the process.
    throw;
  } catch (const std::exception& e) {
    LogFailure(message, e.what());
  } catch (...) {
    LogFailure(message, nullptr);
  }
}

int ReturnCaughtExceptionAsErrno() noexcept {
  LogCaughtException(nullptr);
  int error = EINVAL;
  try {
    throw;
  } catch (const ResultException& e) {
    error = e.GetErrorCode();
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  } catch (...) {
  }
  // Set last, because the logging above may change errno.
  errno = error;
  return -1;
}

}  // namespace details
}  // namespace wil
