#pragma once

// Who is at the other end of a connection, as the kernel noted it when the peer connected: its
// process id, its effective user and group ids, and its supplementary groups. The ids are those
// of our own user namespace; we only ever compare them with ids noted the same way.

#include <sys/types.h>

#include <optional>
#include <vector>

namespace dorvane {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  // Empty when the peer has none, and also when the kernel (or an emulator in front of it) will
  // not list them: the primary group alone then makes the peer a member of a segment's group.
  std::vector<gid_t> groups;
};

// The credentials of the peer of the connected Unix socket `fd`; nullopt, with errno set, when the
// kernel gives none. Throws std::bad_alloc when the group list cannot be held.
std::optional<PeerCredentials> ReadPeerCredentials(int fd);

}  // namespace dorvane
