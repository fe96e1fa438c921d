#include "peer_credentials.h"

#include <android/log.h>
#include <sys/socket.h>

#include <cerrno>

#include "log_tags.h"

namespace dorvane {
namespace {

// The peer's supplementary groups. The first call, with no room, tells the size the list needs;
// the list was fixed when the peer connected, so the second call, sized by the first, fits. An
// emulator that answers ERANGE whatever the room is given up on after that second call.
std::vector<gid_t> PeerGroups(int fd) {
  std::vector<gid_t> groups;
  socklen_t length = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    groups.resize(length / sizeof(gid_t));
    length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      return groups;
    }
    if (errno != ERANGE) break;
  }
  // Kernels before 4.13 do not know the option, and user-mode emulators may not pass it on.
  // Refusing every peer for that would make the server useless there; the primary group still
  // counts, and a member by a supplementary group alone is taken for one of the others.
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag,
                      "server_loop: SO_PEERGROUPS failed errno=%d, primary group alone counts", errno);
  return {};
}

}  // namespace

std::optional<PeerCredentials> ReadPeerCredentials(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return std::nullopt;
  return PeerCredentials{peer.pid, peer.uid, peer.gid, PeerGroups(fd)};
}

}  // namespace dorvane
