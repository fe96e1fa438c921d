/*
 * Records what is logged during a capture's lifetime by installing a sink that appends to a list
 * under the capture's own mutex and wakes waiters.
 */
#include "ndk_standin/log_sink.h"

namespace ndk_standin {

LogCapture::LogCapture() {
  SetLogSink([this](const LogRecord& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(record);
    m_changed.notify_all();
  });
}

// Delivery holds the sink lock that SetLogSink takes, so this waits out a running delivery and no
// later record can reach the dying object.
LogCapture::~LogCapture() { SetLogSink({}); }

std::vector<LogRecord> LogCapture::Records() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_records;
}

bool LogCapture::Contains(int priority, const std::string& tag, const std::string& text) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const LogRecord& record : m_records) {
    if (record.priority == priority && record.tag == tag && record.text == text) return true;
  }
  return false;
}

bool LogCapture::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The list is searched before sleeping, so a record logged earlier counts too.
  return m_changed.wait_for(lock, timeout, [&] {
    for (const LogRecord& record : m_records) {
      if (record.text == text) return true;
    }
    return false;
  });
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_records.clear();
}

}  // namespace ndk_standin
