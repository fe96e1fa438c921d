// LD_PRELOAD shim: the System V shared-memory calls of an ordinary program, served by the host
// bridge over its socket (path in KESTRY_SHM_SOCKET) instead of by the kernel. The bridge knows
// segments, their keys and sizes; what System V also reports (owner, mode, attach count) the shim
// keeps itself, for this process only. README.md says what it cannot do.

#include <pthread.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "shm_attachments.h"
#include "shm_guest_client.h"

namespace {

using kestry::shm_guest::Attachments;
using kestry::shm_guest::PageRange;

constexpr const char* kSocketVariable = "KESTRY_SHM_SOCKET";
constexpr int kPermissionBits = 0777;
// The mode reported for a segment this process did not make: its owner may read and write.
constexpr int kOthersMode = 0600;
// Looks at a key before giving up on a segment that goes away while it is looked at.
constexpr int kKeyRounds = 3;

// The bridge's socket, or null with ENOSYS when the variable is unset or empty.
const char* SocketPath() {
  const char* path = std::getenv(kSocketVariable);
  if (path && *path) return path;
  errno = ENOSYS;
  return nullptr;
}

// What this process knows of a segment beyond what the bridge answers.
struct Known {
  key_t key = IPC_PRIVATE;
  bool made = false;  // by a creating call of this process: owner and mode below are its own
  uid_t uid = 0;
  gid_t gid = 0;
  int mode = kOthersMode;
};

// Guards the records below and the mappings themselves: a mapping and its record change together,
// so that a shmdt on one thread never unmaps pages that an shmat on another has just mapped over.
std::mutex g_mutex;
std::map<int, Known> g_known;  // guarded by g_mutex; by shmid
Attachments g_attachments;     // guarded by g_mutex

// A forked child has only the thread that forked: the lock, had another thread held it then,
// would stay taken in the child for ever. Every fork takes it first, so the child starts with it
// free and the records as they were between two calls. Registered when the library is loaded,
// before the program can fork.
[[gnu::constructor]] void TakeTheLockAcrossFork() {
  pthread_atfork([] { g_mutex.lock(); }, [] { g_mutex.unlock(); }, [] { g_mutex.unlock(); });
}

int Refused(int error) {
  errno = error;
  return -1;
}

void* Failed(int error) {
  errno = error;
  return reinterpret_cast<void*>(-1);
}

int GetPrivate(const char* path, size_t size, int flags) {
  if (size == 0) return Refused(EINVAL);  // System V makes no empty segment
  const int32_t shmid = dorvane::guest::ShmGet(path, IPC_PRIVATE, static_cast<int32_t>(size), flags);
  return shmid >= 0 ? shmid : Refused(ENOMEM);  // a valid size: the bridge could not make it
}

// The segment of `key` by the System V rules. Asked to create where the key's segment is smaller,
// the bridge would make a new one and move the key to it, where System V refuses (EINVAL): two
// programs of one key would then write to different memory. So the key is looked up first, and a
// segment made only with IPC_EXCL, which fails rather than replace one that another program made
// in between; the next look then finds that one. Every failure of the bridge answers -1 alone, so
// the reason is what a further look at the key shows.
int GetKeyed(const char* path, key_t key, size_t size, int flags) {
  const bool create = flags & IPC_CREAT;
  const bool exclusive = create && (flags & IPC_EXCL);
  const auto requested = static_cast<int32_t>(size);
  for (int round = 0; round < kKeyRounds; ++round) {
    // Without IPC_CREAT the bridge answers the key's segment only when it is large enough.
    const int32_t found = dorvane::guest::ShmGet(path, key, requested, 0);
    if (found >= 0) return exclusive ? Refused(EEXIST) : found;
    if (create && size > 0) {
      const int32_t made = dorvane::guest::ShmGet(path, key, requested, flags | IPC_EXCL);
      if (made >= 0) return made;
    }
    // Absent, smaller than asked, or made by another program since the first look.
    const int32_t existing = dorvane::guest::ShmGet(path, key, 0, 0);  // whatever its size
    if (existing < 0) return Refused(!create ? ENOENT : size == 0 ? EINVAL : ENOMEM);
    if (exclusive) return Refused(EEXIST);
    const auto attached = dorvane::guest::ShmAttach(path, existing);  // its size comes with it
    if (!attached) continue;                                          // removed meanwhile
    close(attached->fd);
    return attached->size < size ? Refused(EINVAL) : existing;
  }
  // The bridge names a segment for the key but does not hand it out.
  return Refused(ENOMEM);
}

// Where System V would attach: null (anywhere), the address itself, or rounded down with
// SHM_RND. False when the address is not a multiple of SHMLBA and may not be rounded.
bool AttachAddress(const void* requested, int flags, void** address) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(requested);
  const uintptr_t boundary = SHMLBA;
  if (value % boundary != 0 && !(flags & SHM_RND)) return false;
  *address = reinterpret_cast<void*>(value - value % boundary);
  return true;
}

// The pages a mapping of `size` bytes at `memory` takes.
PageRange PagesOf(const void* memory, size_t size) {
  const uintptr_t page = static_cast<uintptr_t>(getpagesize());
  const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
  return {start, start + (size + page - 1) / page * page};
}

}  // namespace

extern "C" {

int shmget(key_t key, size_t size, int flags) {
  const char* path = SocketPath();
  if (!path) return -1;
  if (size > dorvane::kMaxSegmentSize) return Refused(EINVAL);
  const int shmid = key == IPC_PRIVATE ? GetPrivate(path, size, flags) : GetKeyed(path, key, size, flags);
  if (shmid < 0) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto [known, added] = g_known.try_emplace(shmid);
  if (added) {
    known->second.key = key;
    // A call that may create is taken as the creator: the bridge does not say whether it did.
    if (key == IPC_PRIVATE || (flags & IPC_CREAT)) {
      known->second = Known{key, true, geteuid(), getegid(), flags & kPermissionBits};
    }
  }
  return shmid;
}

void* shmat(int shmid, const void* requested, int flags) {
  const char* path = SocketPath();
  if (!path) return reinterpret_cast<void*>(-1);
  void* address = nullptr;
  if (!AttachAddress(requested, flags, &address) || ((flags & SHM_REMAP) && !address)) return Failed(EINVAL);
  const auto attached = dorvane::guest::ShmAttach(path, shmid);
  if (!attached) return Failed(EINVAL);

  int protection = (flags & SHM_RDONLY) ? PROT_READ : PROT_READ | PROT_WRITE;
  if (flags & SHM_EXEC) protection |= PROT_EXEC;
  int placement = 0;
  // System V replaces what is mapped at the address only when asked to with SHM_REMAP.
  if (address) placement = (flags & SHM_REMAP) ? MAP_FIXED : MAP_FIXED_NOREPLACE;
  std::lock_guard<std::mutex> lock(g_mutex);
  void* memory = mmap(address, attached->size, protection, MAP_SHARED | placement, attached->fd, 0);
  const int error = errno;
  close(attached->fd);  // the mapping keeps the region alive
  if (memory == MAP_FAILED) return Failed(error == EEXIST ? EINVAL : error);
  if (address && memory != address) {  // a kernel that takes MAP_FIXED_NOREPLACE as a hint
    munmap(memory, attached->size);
    return Failed(EINVAL);
  }
  g_attachments.Add(PagesOf(memory, attached->size), shmid);
  return memory;
}

int shmdt(const void* address) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto detached = g_attachments.Detach(reinterpret_cast<uintptr_t>(address));
  if (!detached) return Refused(EINVAL);
  // Only the pages the attachment still holds: others may have been attached over since.
  int result = 0;
  for (const PageRange& piece : detached->pieces) {
    if (munmap(reinterpret_cast<void*>(piece.start), piece.end - piece.start) != 0) result = -1;
  }
  return result;
}

int shmctl(int shmid, int command, struct shmid_ds* status) {
  if (command == IPC_SET || command == SHM_LOCK || command == SHM_UNLOCK) {
    errno = EPERM;  // what System V answers a caller that may not change the segment
    return -1;
  }
  if (command != IPC_RMID && command != IPC_STAT) {
    errno = EINVAL;
    return -1;
  }
  const char* path = SocketPath();
  if (!path) return -1;
  if (command == IPC_RMID) {
    if (dorvane::guest::ShmRemove(path, shmid) != 0) {
      errno = EINVAL;
      return -1;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_known.erase(shmid);  // the id is gone; its attachments live on, counted by address
    return 0;
  }
  if (!status) {
    errno = EFAULT;
    return -1;
  }
  // The size comes with an attach answer; its descriptor is not needed.
  const auto attached = dorvane::guest::ShmAttach(path, shmid);
  if (!attached) {
    errno = EINVAL;
    return -1;
  }
  close(attached->fd);
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_known.find(shmid);
  const Known known = found != g_known.end() ? found->second : Known{};
  std::memset(status, 0, sizeof *status);
  status->shm_perm.__key = known.key;
  status->shm_perm.uid = status->shm_perm.cuid = known.made ? known.uid : geteuid();
  status->shm_perm.gid = status->shm_perm.cgid = known.made ? known.gid : getegid();
  status->shm_perm.mode = static_cast<decltype(status->shm_perm.mode)>(known.mode);
  status->shm_segsz = attached->size;
  status->shm_nattch = g_attachments.Count(shmid);
  return 0;
}

}  // extern "C"
