// The stand-in's log: formats a record and hands it to the current sink (standard error unless a
// test installed its own). Only the printing calls the Android libraries use are provided.

#include <android/log.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "ndk_standin/log_sink.h"

namespace ndk_standin {
namespace {

std::mutex g_sink_mutex;
LogSink g_sink;  // guarded by g_sink_mutex; empty means standard error

char PriorityLetter(int priority) {
  static const char kLetters[] = "??VDIWEFS";
  return priority >= 0 && priority <= ANDROID_LOG_SILENT ? kLetters[priority] : '?';
}

// "MM-DD HH:MM:SS.mmm  pid  tid P tag: text", as logcat prints it.
void PrintOnStandardError(const LogRecord& record) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char when[32];
  strftime(when, sizeof when, "%m-%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s.%03ld %5d %5ld %c %s: %s\n", when, now.tv_nsec / 1000000L, getpid(),
               static_cast<long>(syscall(SYS_gettid)), PriorityLetter(record.priority), record.tag.c_str(),
               record.text.c_str());
}

void Deliver(const LogRecord& record) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  if (g_sink) {
    g_sink(record);
  } else {
    PrintOnStandardError(record);
  }
}

}  // namespace

void SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_sink = std::move(sink);
}

}  // namespace ndk_standin

extern "C" {

int __android_log_write(int prio, const char* tag, const char* text) {
  ndk_standin::Deliver({prio, tag ? tag : "", text ? text : ""});
  return 1;
}

int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  char text[1024];
  vsnprintf(text, sizeof text, fmt, ap);
  return __android_log_write(prio, tag, text);
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int result = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return result;
}

}  // extern "C"
