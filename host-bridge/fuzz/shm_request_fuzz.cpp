// Feeds arbitrary bytes to the server's request handling, 16 bytes per connection over a real
// socket pair, against a fresh registry per input so every run is deterministic. Whatever comes
// back is read and every received descriptor closed; the registry is destroyed at the end, so a
// descriptor the server failed to release would stay open: each input must leave the process
// with exactly the descriptors it had before.

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ndk_standin/log_sink.h"
#include "segment_registry.h"
#include "shm_connection.h"
#include "shm_guest_client.h"
#include "shm_protocol.h"

namespace {

int OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

void ServeAll(const uint8_t* data, std::size_t size) {
  dorvane::SegmentRegistry registry;
  for (std::size_t offset = 0; offset < size || offset == 0; offset += dorvane::kRequestBytes) {
    const std::size_t length =
        size - offset < dorvane::kRequestBytes ? size - offset : dorvane::kRequestBytes;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    if (length > 0) send(pair[1], data + offset, length, MSG_NOSIGNAL);
    shutdown(pair[1], SHUT_WR);
    dorvane::serve_client(registry, pair[0]);
    close(pair[0]);
    dorvane::guest::ReadUntilClosed(pair[1]);  // closes every descriptor it got
    close(pair[1]);
    if (size == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ndk_standin::SetLogSink([](const ndk_standin::LogRecord&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const int before = OpenDescriptorCount();
  ServeAll(data, size);
  if (OpenDescriptorCount() != before) {
    std::fprintf(stderr, "descriptor leak: %d open before, %d after\n", before, OpenDescriptorCount());
    std::abort();
  }
  return 0;
}
