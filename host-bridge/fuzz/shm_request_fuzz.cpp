// Feeds arbitrary bytes to the server's request handling, 16 bytes per connection over a real
// socket pair, against a fresh registry per input so every run is deterministic. Whatever comes
// back is read and every received descriptor closed; the registry is destroyed at the end, so a
// descriptor the server failed to release would show as a leak.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ndk_standin/log_sink.h"
#include "segment_registry.h"
#include "shm_connection.h"
#include "shm_protocol.h"

namespace {

void DrainAndClose(int fd) {
  for (;;) {
    char data[64];
    iovec part{data, sizeof data};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    for (cmsghdr* c = n >= 0 ? CMSG_FIRSTHDR(&message) : nullptr; c; c = CMSG_NXTHDR(&message, c)) {
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int received;
        std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
        close(received);
      }
    }
    if (n <= 0) break;
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ndk_standin::SetLogSink([](const ndk_standin::LogRecord&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  dorvane::SegmentRegistry registry;
  for (std::size_t offset = 0; offset < size || offset == 0; offset += dorvane::kRequestBytes) {
    const std::size_t length = size - offset < dorvane::kRequestBytes ? size - offset : dorvane::kRequestBytes;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    if (length > 0) send(pair[1], data + offset, length, MSG_NOSIGNAL);
    shutdown(pair[1], SHUT_WR);
    dorvane::serve_client(registry, pair[0]);
    DrainAndClose(pair[1]);
    if (size == 0) break;
  }
  return 0;
}
