#pragma once

// The supervisor's only way to write a log record. Each record goes to the Android log daemon
// under the tag "kestrymgr", prefixed with the calling function's unqualified name and the source
// line ("Run:42: pid 7 exited ..."). The buffer lives on the caller's stack, so any thread and a
// forked child before its exec may log.
//
// Levels: 3 caught exceptions (fatal), 4 failures the caller survives (error), 5 progress (info);
// any other level is written as debug.
void LogPrint(int level, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The report hook installed as wil::g_LogExceptionCallback: one level-3 record "<message> <what>",
// with "Exception:" standing in for a null message.
void LogException(const char* message, const char* what);

// LogPrint with the call site filled in; use it directly in the body of the function that reports.
#define LOG_PRINT(level, ...) LogPrint((level), __func__, __LINE__, __VA_ARGS__)
