#pragma once

// A datagram socket bound at the log daemon's write path, standing in for the daemon: the log
// reader tool prints what it receives, and tests read back what the code under test logged.
//
//   logd::Receiver logd;                       // binds "/dev/socket/logdw" (inside the test's
//   LogPrint(5, __func__, __LINE__, "hello");  // private mount namespace)
//   std::optional<logd::Record> r = logd.Receive();
//   EXPECT_EQ(r->tag, "kestrymgr");
//
// The receiver asks the kernel for the sender's credentials, so records carry the sender's pid.
// It owns its socket and its file: both are gone when it is destroyed.

#include <chrono>
#include <optional>
#include <string>

#include "logd_record.h"

namespace logd {

inline constexpr const char* kDefaultSocketPath = "/dev/socket/logdw";

class Receiver {
 public:
  // Removes whatever sits at `path`, binds a datagram socket there and makes it writable by
  // everyone (the daemon's socket is). Throws std::system_error on failure.
  explicit Receiver(std::string path = kDefaultSocketPath);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Waits at most `timeout` for the next datagram and decodes it; nullopt when none came.
  // Throws std::system_error when the socket fails.
  std::optional<Record> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Takes every datagram already queued, without waiting; returns how many there were.
  std::size_t Drain();

  int fd() const { return m_fd; }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  int m_fd = -1;
};

}  // namespace logd
