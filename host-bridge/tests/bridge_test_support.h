#pragma once

// Small helpers shared by the bridge's tests: private scratch directories (ctest runs tests in
// parallel, so no two may share a path), descriptor counts, and a running server.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "ashmem2_server.h"
#include "ndk_standin/log_sink.h"
#include "segment_registry.h"
#include "temp_dir.h"

namespace dorvane::testing {

using kestry::testing::TempDir;

// The descriptors this process has open, counted in /proc/self/fd.
int OpenDescriptorCount();

// The size of the file behind a descriptor.
long long FileSize(int fd);

// A socket pair whose two ends are closed at the end unless taken over.
struct SocketPair {
  SocketPair();
  ~SocketPair();
  int server;  // -1 once handed to code that closes it
  int client;
};

// A registry and a server listening on a socket in a scratch directory, stopped at the end. Log
// records are captured from construction on.
class RunningServer {
 public:
  RunningServer();
  ~RunningServer();

  const char* path() const { return m_socket.c_str(); }
  // Lets processes of any account reach the socket, as the guest's accounts all reach the app's.
  void OpenToEveryAccount();

  ndk_standin::LogCapture log;
  SegmentRegistry registry;
  Ashmem2Server server{registry};

 private:
  TempDir m_dir;
  std::string m_socket;
};

}  // namespace dorvane::testing

namespace dorvane::testing {

// Waits (up to a generous bound, for slow emulated runs) until `done` holds.
bool WaitUntil(const std::function<bool()>& done);

// The ids a child takes before it does its part of a test.
struct Account {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // supplementary
};

// Runs `body` in a forked child that first takes `account`'s groups, gid and uid (in that order:
// once the uid is dropped, the others can no longer change), and returns what `body` returned.
// A child that could not take the ids, or did not end normally, returns a text that says so.
std::string RunAs(const Account& account, const std::function<std::string()>& body);

// Whether the kernel names a socket peer's supplementary groups here; user-mode emulators may not.
bool KernelListsPeerGroups();

// True once the server has accepted a connection on the socket at `path` that is still open:
// the kernel lists accepted sockets as connected, and not-yet-accepted ones as connecting.
bool ServerHoldsConnection(const std::string& path);

}  // namespace dorvane::testing
