/*
 * Builds the measuring mode's text; a formatted line is cut to 1023 characters, since vsnprintf
 * writes no further than its fixed buffer.
 */
#include "report_text.h"

#include <cstdarg>
#include <cstdio>

namespace viewer {

std::string Format(const char* format, ...) {
  char text[1024];
  va_list values;
  va_start(values, format);
  std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  return text;
}

std::string GoalLine(const std::string& what, bool met) {
  return "goal:           " + what + (met ? ": met\n" : ": missed\n");
}

}  // namespace viewer
