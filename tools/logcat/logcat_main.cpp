// logcat [--utc] [--count N] [SOCKET_PATH]
// Binds a datagram socket at SOCKET_PATH (default "/dev/socket/logdw") and prints each record it
// receives as one "threadtime" line, until interrupted or, with --count, after N datagrams. The
// socket file is removed on the way out, also after SIGINT or SIGTERM.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "logd_receiver.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: logcat [--utc] [--count N] [SOCKET_PATH]\n");
  return 2;
}

// The stop signals, taken as readable events of a descriptor rather than in a handler, so that
// the receiver's destructor removes the socket file before the process ends.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGINT);
    sigaddset(&m_set, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &m_set, nullptr) != 0) Fail("sigprocmask");
    m_fd = signalfd(-1, &m_set, SFD_CLOEXEC);
    if (m_fd < 0) Fail("signalfd");
  }
  ~StopSignals() { close(m_fd); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int fd() const { return m_fd; }
  // The signal that came; 0 when none could be read.
  int Take() const {
    signalfd_siginfo info{};
    return read(m_fd, &info, sizeof info) == sizeof info ? static_cast<int>(info.ssi_signo) : 0;
  }
  // Ends the process by `signal`, as if it had not been caught: whoever started it sees why.
  [[noreturn]] void EndBy(int signal) const {
    std::signal(signal, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &m_set, nullptr);
    raise(signal);
    _exit(128 + signal);
  }

 private:
  [[noreturn]] static void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
  }

  sigset_t m_set{};
  int m_fd = -1;
};

// What to do about a socket that could not be bound, beside the system's own words.
std::string Advice(const std::system_error& e, const std::string& path) {
  if (e.code().value() != ENOENT) return "";
  const size_t slash = path.rfind('/');
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  return "\n  its folder is missing: create it (mkdir -p " + folder + "), or give another path: logcat PATH";
}

// Prints the records that arrive at `path` until `remaining` have come (-1: no limit) or a stop
// signal; returns that signal, or 0.
int PrintRecords(const std::string& path, logd::TimeZone zone, long remaining, const StopSignals& stop) {
  logd::Receiver receiver(path);
  while (remaining != 0) {
    pollfd ready[] = {{receiver.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (ready[1].revents != 0) return stop.Take();
    if (ready[0].revents == 0) continue;
    if (auto record = receiver.Receive(std::chrono::milliseconds(0))) {
      std::printf("%s\n", logd::FormatThreadtime(*record, zone).c_str());
      std::fflush(stdout);
      if (remaining > 0) --remaining;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  logd::TimeZone zone = logd::TimeZone::Local;
  long remaining = -1;  // forever
  std::string path = logd::kDefaultSocketPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--utc") {
      zone = logd::TimeZone::Utc;
    } else if (arg == "--count" && i + 1 < argc) {
      char* end;
      errno = 0;
      remaining = std::strtol(argv[++i], &end, 10);
      if (errno != 0 || *end != '\0' || remaining < 1) return Usage();
    } else if (arg.starts_with("-") || i != argc - 1) {
      return Usage();
    } else {
      path = arg;
    }
  }
  try {
    const StopSignals stop;
    const int stoppedBy = PrintRecords(path, zone, remaining, stop);
    if (stoppedBy != 0) stop.EndBy(stoppedBy);  // the receiver is gone, and its socket file with it
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "logcat: %s%s\n", e.what(), Advice(e, path).c_str());
    return 1;
  }
  return 0;
}
