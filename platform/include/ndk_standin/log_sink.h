#pragma once

// Where the stand-in's log records go. By default each record is printed on standard error as
// one logcat-like line; a test may install a sink of its own to capture and inspect them.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ndk_standin {

struct LogRecord {
  int priority;
  std::string tag;
  std::string text;
};

using LogSink = std::function<void(const LogRecord&)>;

// Replaces the current sink; an empty function restores printing on standard error.
// Records may arrive on any thread; the sink is called with a lock held, one record at a time.
void SetLogSink(LogSink sink);

// Collects every record logged while it lives, from any thread, and lets a test wait for one.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> Records() const;
  // True if a record with this tag and exactly this text was logged.
  bool Contains(int priority, const std::string& tag, const std::string& text) const;
  // Waits until a record with this text has been logged; false after `timeout`.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Clear();

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<LogRecord> m_records;  // guarded by m_mutex
};

}  // namespace ndk_standin
