#include "log_print.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>

namespace {

constexpr const char* c_logTag = "kestrymgr";
constexpr size_t c_recordSize = 2048;

int PriorityOf(int level) {
  switch (level) {
    case 3:
      return ANDROID_LOG_FATAL;
    case 4:
      return ANDROID_LOG_ERROR;
    case 5:
      return ANDROID_LOG_INFO;
    default:
      return ANDROID_LOG_DEBUG;
  }
}

}  // namespace

void LogPrint(int level, const char* function, int line, const char* format, ...) {
  const int priority = PriorityOf(level);
  char buffer[c_recordSize];
  const int prefix = std::snprintf(buffer, sizeof buffer, "%s:%u: ", function, static_cast<unsigned>(line));
  va_list arguments;
  va_start(arguments, format);
  if (prefix >= 1 && static_cast<size_t>(prefix) < sizeof buffer) {
    // A message longer than the rest of the buffer is cut off; the record still goes out.
    std::vsnprintf(buffer + prefix, sizeof buffer - prefix, format, arguments);
    __android_log_write(priority, c_logTag, buffer);
  } else {
    // The prefix alone does not fit: send the message without it rather than lose it.
    __android_log_vprint(priority, c_logTag, format, arguments);
  }
  va_end(arguments);
}

void LogException(const char* message, const char* what) {
  // An exception that does not derive from std::exception has no text of its own.
  LogPrint(3, "LogException", __LINE__, "%s %s",
           message != nullptr ? message : "Exception:", what != nullptr ? what : "unknown exception");
}
