#pragma once

// The segment registry: which shared-memory regions exist, under which shmid and key.
//
// Ownership: the registry owns the descriptor of every segment it holds and closes it when the
// segment is removed or the registry is reset (or destroyed). A client that received the
// descriptor over the socket holds its own duplicate, which our close does not touch.
//
// Locking: one plain mutex guards both maps and the shmid counter. It is taken around each lookup
// and change and never held across a socket call or a region creation, so a slow client or a
// slow allocation never blocks a reset coming from another thread. Descriptors of removed
// segments are closed while it is held, so no other thread can see a closed number as live.
//
// Access: a segment keeps its creator's ids and the permission bits of the creating call, and
// only its creator may remove it. Whether a caller may attach is the attach path's question
// (MayAttach), asked of the copy that find() returns. Finding a keyed segment is open to all, as
// the kernel lets anyone learn a key's shmid; what it is then used for is checked.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "peer_credentials.h"
#include "shm_segment.h"

namespace dorvane {

class SegmentRegistry {
 public:
  SegmentRegistry() = default;
  // Closes what is still held: a registry never leaks its regions.
  ~SegmentRegistry();
  SegmentRegistry(const SegmentRegistry&) = delete;
  SegmentRegistry& operator=(const SegmentRegistry&) = delete;

  // shmget: the shmid found or created (1 or more), or -1. Logs the reason of every failure. A
  // segment it creates belongs to `caller`, with the permission bits of `flags`.
  // Throws std::bad_alloc when the maps cannot grow, leaving the registry as it was.
  int32_t handle_shmget(int32_t key, int32_t size, int32_t flags, const PeerCredentials& caller);
  // shmctl(IPC_RMID): 0, or -1 when the shmid is absent or `caller` is not its creator (the
  // segment then stays).
  int32_t handle_shmctl_rmid(int32_t shmid, const PeerCredentials& caller);
  // A copy of the segment's entry for shmat; the descriptor stays owned by the registry.
  std::optional<ShmSegment> find(int32_t shmid) const;
  // Closes every descriptor and empties both maps; the shmid counter carries on.
  void reset_registry();

 private:
  int32_t get_private(int32_t size, int32_t flags, const PeerCredentials& caller);
  int32_t get_keyed(int32_t key, int32_t size, int32_t flags, const PeerCredentials& caller);
  int32_t create_keyed(int32_t key, int32_t size, int32_t flags, const PeerCredentials& caller);
  // Enters `segment` under the next shmid, and its non-zero key as naming it; the caller holds
  // m_mutex. Throws when out of memory, with nothing entered, no number used and its fd closed.
  int32_t insert_locked(const ShmSegment& segment);

  mutable std::mutex m_mutex;
  std::map<int32_t, ShmSegment> m_segments;  // guarded by m_mutex; owns every fd
  std::map<int32_t, int32_t> m_keys;         // guarded by m_mutex; key -> shmid, non-zero keys only
  // guarded by m_mutex; never reset, so a shmid is never reused in the process's life
  int32_t m_nextShmid = 1;
};

}  // namespace dorvane
