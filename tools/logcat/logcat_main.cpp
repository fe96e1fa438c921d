// logcat [--utc] [--count N] [SOCKET_PATH]
// Binds a datagram socket at SOCKET_PATH (default "/dev/socket/logdw") and prints each record it
// receives as one "threadtime" line, until interrupted or, with --count, after N datagrams.
#include <cerrno>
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
    logd::Receiver receiver(path);
    while (remaining != 0) {
      if (auto record = receiver.Receive(std::chrono::hours(1))) {
        std::printf("%s\n", logd::FormatThreadtime(*record, zone).c_str());
        std::fflush(stdout);
        if (remaining > 0) --remaining;
      }
    }
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "logcat: %s\n", e.what());
    return 1;
  }
  return 0;
}
