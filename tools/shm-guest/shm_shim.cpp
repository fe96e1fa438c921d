// LD_PRELOAD shim: the System V shared-memory calls of an ordinary program, served by the host
// bridge over its socket instead of by the kernel. The bridge knows segments, their keys and sizes,
// and who may attach or remove them; what System V also reports (owner, mode, attach count) the
// shim keeps itself, for this process only. README.md says what it cannot do.
//
// It is preloaded into every program of the guest, so it costs nothing until the first System V
// call: it needs the C library alone (no exceptions, no allocation, nothing of the C++ library),
// and loading it runs no code of its own, opens nothing and reads no environment.

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "known_segments.h"
#include "shim_lock.h"
#include "shm_attachments.h"
#include "shm_exchange.h"

namespace {

using dorvane::guest::Attachment;
using dorvane::guest::AttachReply;
using dorvane::guest::ExchangeAttach;
using dorvane::guest::ExchangeStatus;
using kestry::shm_guest::Attachments;
using kestry::shm_guest::KnownSegment;
using kestry::shm_guest::KnownSegments;
using kestry::shm_guest::PageRange;
using kestry::shm_guest::ShimLock;

constexpr const char* kSocketVariable = "KESTRY_SHM_SOCKET";
// Where the guest finds the bridge's socket when the variable is unset or empty: programs that
// clear their environment keep their System V memory.
constexpr const char* kDefaultSocketPath = "/dev/socket/ashmem2";
// What a kernel without System V shared memory answers: the error of every call that cannot
// reach the bridge.
constexpr int kNoBridge = ENOSYS;
// The mode reported for a segment this process did not make: its owner may read and write.
constexpr int kOthersMode = 0600;
// Looks at a key before giving up on a segment that goes away while it is looked at.
constexpr int kKeyRounds = 3;

constinit KnownSegments g_known;         // guarded by ShimLock; by shmid
constinit Attachments g_attachments;     // guarded by ShimLock
constinit bool g_removesAtExit = false;  // guarded by ShimLock; inherited with the handler by a fork

const char* SocketPath() {
  const char* path = std::getenv(kSocketVariable);
  return path && *path ? path : kDefaultSocketPath;
}

int Refused(int error) {
  errno = error;
  return -1;
}

void* Failed(int error) {
  errno = error;
  return reinterpret_cast<void*>(-1);
}

// A shmget request's status (a shmid, or -1 for any refusal); false when the bridge could not be
// asked.
bool AskGet(const char* path, key_t key, int32_t size, int flags, int32_t* shmid) {
  return ExchangeStatus(path, {dorvane::kOpShmget, key, size, flags}, shmid);
}

// The System V error for an attach request that brought no descriptor.
int AttachError(AttachReply reply) {
  switch (reply) {
    case AttachReply::kUnreachable:
      return kNoBridge;
    case AttachReply::kRefused:
      return EACCES;
    case AttachReply::kAbsent:
    case AttachReply::kAttached:
      break;
  }
  return EINVAL;
}

int GetPrivate(const char* path, size_t size, int flags) {
  if (size == 0) return Refused(EINVAL);  // System V makes no empty segment
  int32_t shmid;
  if (!AskGet(path, IPC_PRIVATE, static_cast<int32_t>(size), flags, &shmid)) return Refused(kNoBridge);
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
    int32_t found;
    if (!AskGet(path, key, requested, 0, &found)) return Refused(kNoBridge);
    if (found >= 0) return exclusive ? Refused(EEXIST) : found;
    if (create && size > 0) {
      int32_t made;
      if (!AskGet(path, key, requested, flags | IPC_EXCL, &made)) return Refused(kNoBridge);
      if (made >= 0) return made;
    }
    // Absent, smaller than asked, or made by another program since the first look.
    int32_t existing;
    if (!AskGet(path, key, 0, 0, &existing)) return Refused(kNoBridge);  // whatever its size
    if (existing < 0) return Refused(!create ? ENOENT : size == 0 ? EINVAL : ENOMEM);
    if (exclusive) return Refused(EEXIST);
    Attachment attached;  // its size comes with it
    switch (ExchangeAttach(path, existing, &attached)) {
      case AttachReply::kAttached:
        close(attached.fd);
        return attached.size < size ? Refused(EINVAL) : existing;
      case AttachReply::kRefused:
        // Not ours to see, but there, and the first look, which named the size, did not find it:
        // smaller than asked. System V too tests the size before the caller's rights.
        return Refused(EINVAL);
      case AttachReply::kAbsent:
        continue;  // removed meanwhile
      case AttachReply::kUnreachable:
        return Refused(kNoBridge);
    }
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

// Why the bridge did not remove a segment: it answers -1 alike for one that is not there and for
// one the caller may not remove, so an attach request tells the two apart.
int WhyNotRemoved(const char* path, int shmid) {
  Attachment attached;
  switch (ExchangeAttach(path, shmid, &attached)) {
    case AttachReply::kAttached:
      close(attached.fd);
      return EPERM;
    case AttachReply::kRefused:
      return EPERM;
    case AttachReply::kAbsent:
      return EINVAL;
    case AttachReply::kUnreachable:
      break;
  }
  return kNoBridge;
}

// Asks the bridge to remove a segment whose removal this process held back. The answer is of no
// use to anyone: the caller was told of success when it asked, and the bridge refuses only a
// segment that is gone already (its creator removed it, from a forked child too).
void SendHeldRemoval(int shmid) {
  const int error = errno;
  int32_t ignored;
  ExchangeStatus(SocketPath(), {dorvane::kOpShmctl, shmid, dorvane::kIpcRmid, 0}, &ignored);
  errno = error;
}

// At exit, what this process still held back: its last attachments go with it. Neither exec nor
// a crash nor _exit runs this, and a removal then never reaches the bridge, which keeps the
// segment until it stops.
void RemoveHeldAtExit() {
  const pid_t self = getpid();
  for (;;) {
    int shmid;
    {
      ShimLock lock;
      shmid = g_known.TakeHeldRemoval(self);
    }
    if (shmid < 0) return;
    SendHeldRemoval(shmid);
  }
}

// System V keeps a removed segment until its last detach, and other processes may attach it by id
// meanwhile: an X client removes the segment of an image before the X server attaches it. The
// bridge removes a segment at once, so the removal of one that this process made without a key
// and still has attached waits here for its last shmdt (or the process's exit). The caller is
// told of success: it made the segment, and the bridge lets its maker remove it. A keyed segment
// is removed at once, since System V makes a removed key unreachable at once and the bridge would
// still find it; so is one this process found by id alone, of which it knows no key. The caller
// holds the lock.
bool HoldRemoval(int shmid) {
  KnownSegment* known = g_known.Find(shmid);
  if (!known || !known->made || known->key != IPC_PRIVATE || g_attachments.Count(shmid) == 0) return false;
  if (!g_removesAtExit) {
    if (atexit(RemoveHeldAtExit) != 0) return false;
    g_removesAtExit = true;
  }
  known->removal_holder = getpid();
  return true;
}

// The id of `shmid` when this process held its removal back and has just detached its last
// attachment of it: the removal is due, and the record goes. Else -1. The caller holds the lock.
int RemovalDue(int shmid) {
  const KnownSegment* known = g_known.Find(shmid);
  if (!known || known->removal_holder != getpid() || g_attachments.Count(shmid) != 0) return -1;
  g_known.Forget(shmid);
  return shmid;
}

int Remove(const char* path, int shmid) {
  {
    ShimLock lock;
    if (HoldRemoval(shmid)) return 0;
  }
  int32_t result;
  if (!ExchangeStatus(path, {dorvane::kOpShmctl, shmid, dorvane::kIpcRmid, 0}, &result)) {
    return Refused(kNoBridge);
  }
  if (result != 0) return Refused(WhyNotRemoved(path, shmid));
  ShimLock lock;
  g_known.Forget(shmid);  // the id is gone; its attachments live on, counted by address
  return 0;
}

int Stat(const char* path, int shmid, struct shmid_ds* status) {
  if (!status) return Refused(EFAULT);
  // The size comes with an attach answer; its descriptor is not needed. System V states a segment
  // only to a caller that may read it; the bridge's refusal of the attach stands for that test
  // (it asks for writing too: README.md).
  Attachment attached;
  const AttachReply reply = ExchangeAttach(path, shmid, &attached);
  if (reply != AttachReply::kAttached) return Refused(AttachError(reply));
  close(attached.fd);
  ShimLock lock;
  const KnownSegment* found = g_known.Find(shmid);
  const KnownSegment known = found ? *found : KnownSegment{shmid, IPC_PRIVATE, false, 0, 0, kOthersMode};
  std::memset(status, 0, sizeof *status);
  status->shm_perm.__key = known.key;
  status->shm_perm.uid = status->shm_perm.cuid = known.made ? known.uid : geteuid();
  status->shm_perm.gid = status->shm_perm.cgid = known.made ? known.gid : getegid();
  // A removal held back shows as System V shows it: the segment goes at its last detach.
  const int removal = known.removal_holder != 0 ? SHM_DEST : 0;
  status->shm_perm.mode = static_cast<decltype(status->shm_perm.mode)>(known.mode | removal);
  status->shm_segsz = attached.size;
  status->shm_nattch = g_attachments.Count(shmid);
  return 0;
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] int shmget(key_t key, size_t size, int flags) {
  if (size > dorvane::kMaxSegmentSize) return Refused(EINVAL);
  const char* path = SocketPath();
  const int shmid = key == IPC_PRIVATE ? GetPrivate(path, size, flags) : GetKeyed(path, key, size, flags);
  if (shmid < 0) return -1;
  ShimLock lock;
  if (!g_known.Find(shmid)) {
    // A call that may create is taken as the creator: the bridge does not say whether it did.
    const bool made = key == IPC_PRIVATE || (flags & IPC_CREAT);
    const KnownSegment known =
        made ? KnownSegment{shmid,     key,       true,
                            geteuid(), getegid(), static_cast<int>(flags & dorvane::kPermissionBits)}
             : KnownSegment{shmid, key, false, 0, 0, kOthersMode};
    // Without memory for the record the segment is still served: IPC_STAT then reports it as one
    // that this process did not make.
    g_known.Add(known);
  }
  return shmid;
}

[[gnu::visibility("default")]] void* shmat(int shmid, const void* requested, int flags) {
  void* address = nullptr;
  if (!AttachAddress(requested, flags, &address) || ((flags & SHM_REMAP) && !address)) return Failed(EINVAL);
  Attachment attached;
  const AttachReply reply = ExchangeAttach(SocketPath(), shmid, &attached);
  if (reply != AttachReply::kAttached) return Failed(AttachError(reply));

  int protection = (flags & SHM_RDONLY) ? PROT_READ : PROT_READ | PROT_WRITE;
  if (flags & SHM_EXEC) protection |= PROT_EXEC;
  int placement = 0;
  // System V replaces what is mapped at the address only when asked to with SHM_REMAP.
  if (address) placement = (flags & SHM_REMAP) ? MAP_FIXED : MAP_FIXED_NOREPLACE;
  ShimLock lock;
  if (!g_attachments.Reserve()) {
    close(attached.fd);
    return Failed(ENOMEM);
  }
  void* memory = mmap(address, attached.size, protection, MAP_SHARED | placement, attached.fd, 0);
  const int error = errno;
  close(attached.fd);  // the mapping keeps the region alive
  if (memory == MAP_FAILED) return Failed(error == EEXIST ? EINVAL : error);
  if (address && memory != address) {  // a kernel that takes MAP_FIXED_NOREPLACE as a hint
    munmap(memory, attached.size);
    return Failed(EINVAL);
  }
  g_attachments.Add(PagesOf(memory, attached.size), shmid);
  return memory;
}

[[gnu::visibility("default")]] int shmdt(const void* address) {
  int result = 0;
  int removal = -1;
  {
    ShimLock lock;
    // Only the pages the attachment still holds: others may have been attached over since.
    const int shmid = g_attachments.Detach(reinterpret_cast<uintptr_t>(address), [&result](PageRange piece) {
      if (munmap(reinterpret_cast<void*>(piece.start), piece.end - piece.start) != 0) result = -1;
    });
    if (shmid < 0) return Refused(EINVAL);
    removal = RemovalDue(shmid);
  }
  if (removal >= 0) SendHeldRemoval(removal);
  return result;
}

[[gnu::visibility("default")]] int shmctl(int shmid, int command, struct shmid_ds* status) {
  if (command == IPC_SET || command == SHM_LOCK || command == SHM_UNLOCK) {
    return Refused(EPERM);  // what System V answers a caller that may not change the segment
  }
  if (command == IPC_RMID) return Remove(SocketPath(), shmid);
  if (command == IPC_STAT) return Stat(SocketPath(), shmid, status);
  return Refused(EINVAL);
}

}  // extern "C"
