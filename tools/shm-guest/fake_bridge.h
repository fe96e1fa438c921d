#pragma once

// A stand-in for the bridge that answers every request of a kind in one fixed way, for tests of
// what the shim makes of each answer the protocol allows, the bridge's refusals included. It is a
// process of its own, serving a socket that is listening before it forks: a connection made as
// soon as it exists is served, and no descriptor it holds counts among the test's own.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kestry::shm_guest::testing {

enum class AttachAnswer {
  kDescriptor,  // the segment's size and a descriptor of that size
  kRefusal,     // the status -1 and no descriptor
  kClose,       // nothing: the connection is closed
};

struct FakeAnswers {
  std::optional<int32_t> status;  // to shmget and IPC_RMID; none: the connection is closed
  AttachAnswer attach;
  uint32_t size = 4096;  // of the segment that kDescriptor hands out
};

// A socket listening at `path` (whatever stood there is removed first); throws when it cannot be made.
int ListenAt(const std::string& path);

class FakeBridge {
 public:
  FakeBridge(const std::string& path, FakeAnswers answers);
  ~FakeBridge();
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;

 private:
  [[noreturn]] static void Serve(int listener, FakeAnswers answers);

  pid_t m_pid;
};

}  // namespace kestry::shm_guest::testing
