#include "unix_listener.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace dorvane {

bool ValidSocketPathLength(std::size_t length) { return length - 1 < sizeof(sockaddr_un::sun_path) - 1; }

int MakeUnixStreamSocket() { return socket(AF_UNIX, SOCK_STREAM, 0); }

ListenResult BindAndListen(int fd, const char* path) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  // A stale socket file from an earlier run would make bind fail; the path is ours to claim.
  unlink(path);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return ListenResult::BindFailed;
  if (listen(fd, 4) != 0) return ListenResult::ListenFailed;
  return ListenResult::Ok;
}

}  // namespace dorvane
