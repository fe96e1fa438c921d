// LD_PRELOAD shim: the System V shared-memory calls of an ordinary program, served by the host
// bridge over its socket (path in KESTRY_SHM_SOCKET) instead of by the kernel. Only what two
// programs need to share a segment: shmget, shmat, shmdt and shmctl(IPC_RMID).

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "shm_guest_client.h"

namespace {

constexpr const char* kSocketVariable = "KESTRY_SHM_SOCKET";

// The bridge's socket, or null with ENOSYS when the variable is unset or empty.
const char* SocketPath() {
  const char* path = std::getenv(kSocketVariable);
  if (path && *path) return path;
  errno = ENOSYS;
  return nullptr;
}

// Sizes of our mappings, for shmdt, which is given only the address.
std::mutex g_mutex;
std::map<const void*, size_t> g_mappings;  // guarded by g_mutex

}  // namespace

extern "C" {

int shmget(key_t key, size_t size, int flags) {
  const char* path = SocketPath();
  if (!path) return -1;
  if (size > dorvane::kMaxSegmentSize) {
    errno = EINVAL;
    return -1;
  }
  const int32_t shmid = dorvane::guest::ShmGet(path, key, static_cast<int32_t>(size), flags);
  // The bridge does not say why; a missing key is the common case worth telling apart.
  if (shmid < 0) errno = (flags & IPC_CREAT) ? EINVAL : ENOENT;
  return shmid;
}

void* shmat(int shmid, const void* address, int flags) {
  const char* path = SocketPath();
  if (!path) return reinterpret_cast<void*>(-1);
  const auto attached = dorvane::guest::ShmAttach(path, shmid);
  if (!attached) {
    errno = EINVAL;
    return reinterpret_cast<void*>(-1);
  }
  const int protection = (flags & SHM_RDONLY) ? PROT_READ : PROT_READ | PROT_WRITE;
  void* memory = mmap(const_cast<void*>(address), attached->size, protection, MAP_SHARED, attached->fd, 0);
  const int error = errno;
  close(attached->fd);  // the mapping keeps the region alive
  if (memory == MAP_FAILED) {
    errno = error;
    return reinterpret_cast<void*>(-1);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_mappings[memory] = attached->size;
  return memory;
}

int shmdt(const void* address) {
  size_t size;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto found = g_mappings.find(address);
    if (found == g_mappings.end()) {
      errno = EINVAL;
      return -1;
    }
    size = found->second;
    g_mappings.erase(found);
  }
  return munmap(const_cast<void*>(address), size);
}

int shmctl(int shmid, int command, struct shmid_ds*) {
  const char* path = SocketPath();
  if (!path) return -1;
  if (command != IPC_RMID) {
    errno = EINVAL;
    return -1;
  }
  if (dorvane::guest::ShmRemove(path, shmid) != 0) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

}  // extern "C"
