/*
 * Keeps shared-memory segments in two maps, one from shmid to segment and one from key to shmid,
 * so that a key can move on while its old segment stays reachable by number. A get request goes to
 * the private or the keyed path, and both create the region first and then enter it through
 * insert_locked under the mutex. From then on the descriptor belongs to the map until a removal or
 * a reset closes it. Failures are logged and come back as -1, except running out of memory, which
 * is thrown.
 */
#include "segment_registry.h"

#include <android/log.h>
#include <android/sharedmem.h>
#include <unistd.h>

#include <cerrno>

#include "access_rights.h"
#include "log_tags.h"
#include "shm_protocol.h"

namespace dorvane {
namespace {

constexpr const char* kRegionName = "ashmem2_seg";

bool CheckSize(int32_t size) {
  if (ValidSegmentSize(size)) return true;
  __android_log_print(ANDROID_LOG_ERROR, kShmTag, "handle_shmget: invalid size=%d (valid [%zu, %zu])", size,
                      std::size_t{1}, kMaxSegmentSize);
  return false;
}

// A new segment of region `fd`, owned by the caller that asked for it.
ShmSegment Made(int fd, int32_t size, int32_t key, int32_t flags, const PeerCredentials& caller) {
  // Masking drops the command bits: flags of 01600 (IPC_CREAT with 0600) leave mode 0600.
  const uint32_t mode = static_cast<uint32_t>(flags) & kPermissionBits;
  return ShmSegment{fd, static_cast<std::size_t>(size), key, caller.uid, caller.gid, mode};
}

// Closes a segment's descriptor and marks the entry empty; the caller holds the registry mutex.
void Release(ShmSegment& segment) {
  // Descriptor 0 is a valid one, so only negative values count as empty. ShmSegment has no
  // destructor, so erasing an entry without this call would leak its region.
  if (segment.fd >= 0) close(segment.fd);
  segment.fd = -1;
  segment.size = 0;
}

}  // namespace

SegmentRegistry::~SegmentRegistry() { reset_registry(); }

int32_t SegmentRegistry::handle_shmget(int32_t key, int32_t size, int32_t flags,
                                       const PeerCredentials& caller) {
  return key == 0 ? get_private(size, flags, caller) : get_keyed(key, size, flags, caller);
}

// Passes key 0 on, for which insert_locked enters no key: two such calls give two separate
// segments, each reachable by its shmid alone.
int32_t SegmentRegistry::get_private(int32_t size, int32_t flags, const PeerCredentials& caller) {
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "handle_shmget: key=0 (IPC_PRIVATE), create new segment");
  if (!CheckSize(size)) return -1;
  // The size check has to come first: a negative size would turn into a huge one in this cast.
  int fd = ASharedMemory_create(kRegionName, static_cast<std::size_t>(size));
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag,
                        "handle_shmget: ASharedMemory_create failed size=%d errno=%d", size, errno);
    return -1;
  }
  int32_t shmid;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    shmid = insert_locked(Made(fd, size, 0, flags, caller));
  }
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "handle_shmget: created shmid=%d size=%d (IPC_PRIVATE)",
                      shmid, size);
  return shmid;
}

// Looks the key up under the lock but decides on copies after letting it go, because create_keyed
// locks the same non-recursive mutex and would deadlock if it were still held.
int32_t SegmentRegistry::get_keyed(int32_t key, int32_t size, int32_t flags, const PeerCredentials& caller) {
  int32_t shmid = -1;
  std::size_t existing = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto entry = m_keys.find(key);
    if (entry != m_keys.end()) {
      auto segment = m_segments.find(entry->second);
      if (segment != m_segments.end()) {
        shmid = entry->second;
        existing = segment->second.size;
      } else {
        __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "handle_shmget: key=%d stale shmid=%d, erasing key",
                            key, entry->second);
        m_keys.erase(entry);
      }
    }
  }
  // Shmids start at 1, so -1 here means that the key was unknown or was stale and has just been
  // erased.
  if (shmid < 0) return create_keyed(key, size, flags, caller);

  // Tested before the size, so an exclusive request never moves the key, even when it asks for
  // more than the segment has.
  if ((flags & kIpcCreat) && (flags & kIpcExcl)) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag,
                        "handle_shmget: key=%d segment exists shmid=%d but IPC_EXCL|IPC_CREAT set (EEXIST)",
                        key, shmid);
    return -1;
  }
  // A size of 0 accepts the segment whatever its size. With 4096 bytes existing, a request for
  // 1024 gets the same shmid, while one for 8192 fails without IPC_CREAT and gets a new segment
  // with it.
  if (size > 0 && existing < static_cast<std::size_t>(size)) {
    if (!(flags & kIpcCreat)) {
      __android_log_print(ANDROID_LOG_ERROR, kShmTag,
                          "handle_shmget: key=%d shmid=%d requested size=%d > existing %zu (EINVAL)", key,
                          shmid, size, existing);
      return -1;
    }
    __android_log_print(
        ANDROID_LOG_DEBUG, kShmTag,
        "handle_shmget: key=%d existing shmid=%d size %zu < requested %d, IPC_CREAT set, unregister "
        "key and create new",
        key, shmid, existing, size);
    {
      // The smaller segment stays live under its shmid; only the key moves on.
      std::lock_guard<std::mutex> lock(m_mutex);
      // Searched afresh because the lock was released in between: a reset may have emptied the
      // map, and the key is dropped only if it still names the shmid judged too small.
      auto entry = m_keys.find(key);
      if (entry != m_keys.end() && entry->second == shmid) m_keys.erase(entry);
    }
    return create_keyed(key, size, flags, caller);
  }
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "handle_shmget: key=%d found existing shmid=%d size=%zu",
                      key, shmid, existing);
  return shmid;
}

int32_t SegmentRegistry::create_keyed(int32_t key, int32_t size, int32_t flags,
                                      const PeerCredentials& caller) {
  if (!(flags & kIpcCreat)) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag,
                        "handle_shmget: key=%d not found and IPC_CREAT not set (ENOENT)", key);
    return -1;
  }
  // Comes after the IPC_CREAT test, so a lookup of an unknown key is reported as not found
  // whatever its size.
  if (!CheckSize(size)) return -1;
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "handle_shmget: creating segment key=%d size=%d", key,
                      size);
  int fd = ASharedMemory_create(kRegionName, static_cast<std::size_t>(size));
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag,
                        "handle_shmget: ASharedMemory_create failed key=%d size=%d errno=%d", key, size,
                        errno);
    return -1;
  }
  int32_t shmid;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    shmid = insert_locked(Made(fd, size, key, flags, caller));
    // Logged with the lock still held because it reads the sizes of both maps.
    __android_log_print(ANDROID_LOG_DEBUG, kShmTag,
                        "handle_shmget: registered shmid=%d key=%d (segments=%zu keys=%zu)", shmid, key,
                        m_segments.size(), m_keys.size());
  }
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "handle_shmget: created shmid=%d key=%d size=%d", shmid,
                      key, size);
  return shmid;
}

int32_t SegmentRegistry::insert_locked(const ShmSegment& segment) {
  // The counter moves only once both entries stand: running out of memory half-way leaves the
  // maps and the counter as they were, and the region (ours alone so far) closed.
  const int32_t shmid = m_nextShmid;
  try {
    const auto entered = m_segments.try_emplace(shmid, segment);
    try {
      // Replaces any shmid the key still names, so the key leads to the newest segment.
      if (segment.key != 0) m_keys.insert_or_assign(segment.key, shmid);
    } catch (...) {
      m_segments.erase(entered.first);
      throw;
    }
  } catch (...) {
    close(segment.fd);
    throw;
  }
  ++m_nextShmid;
  return shmid;
}

// Lookup, rights check and removal share one lock, so the entry judged is the entry removed.
int32_t SegmentRegistry::handle_shmctl_rmid(int32_t shmid, const PeerCredentials& caller) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_segments.find(shmid);
  if (found == m_segments.end()) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag, "handle_shmctl_rmid: shmid=%d not found", shmid);
    return -1;
  }
  if (!MayRemove(found->second, caller)) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag, "handle_shmctl_rmid: shmid=%d refused for uid=%u (EPERM)",
                        shmid, caller.uid);
    return -1;
  }
  // Copied out first, since the erase below destroys the entry it is read from.
  int32_t key = found->second.key;
  Release(found->second);
  m_segments.erase(found);
  // The key may have moved on to a larger segment since this one was made; that newer segment
  // must stay reachable by its key, so the entry goes only if it still names this shmid.
  auto entry = m_keys.find(key);
  if (key != 0 && entry != m_keys.end() && entry->second == shmid) m_keys.erase(entry);
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "handle_shmctl_rmid: shmid=%d key=%d removed", shmid, key);
  return 0;
}

// Returns a copy because a reference would outlast the lock. The descriptor number in it is good
// only until the segment is removed or the registry reset.
std::optional<ShmSegment> SegmentRegistry::find(int32_t shmid) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_segments.find(shmid);
  if (found == m_segments.end()) return std::nullopt;
  return found->second;
}

// Since the counter is left alone, a reset after shmids 1 and 2 makes the next segment 3, and a
// client still holding 1 finds nothing rather than a stranger's segment.
void SegmentRegistry::reset_registry() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& [shmid, segment] : m_segments) Release(segment);
  m_segments.clear();
  m_keys.clear();
}

}  // namespace dorvane
