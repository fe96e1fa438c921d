#pragma once

// What this process knows of a segment beyond what the bridge answers: the key it was found or
// made with, the owner and mode of the call that made it, when this process made it, and whether
// its removal waits for this process to detach it. System V reports the first in IPC_STAT; the
// bridge keeps none of them. The caller holds the lock.

#include <sys/types.h>

#include <cstddef>

#include "mapped_array.h"

namespace kestry::shm_guest {

struct KnownSegment {
  int shmid;
  key_t key;
  bool made;  // by a creating call of this process: owner and mode below are its own
  uid_t uid;
  gid_t gid;
  int mode;
  // The process that removed the segment while it had it attached, and so sends the removal to
  // the bridge at its last detach; 0 when none. A forked child inherits the record but not the
  // errand: the bridge is asked once, by the process that asked the shim.
  pid_t removal_holder = 0;
};

class KnownSegments {
 public:
  constexpr KnownSegments() = default;

  // The record of `shmid`, or null.
  const KnownSegment* Find(int shmid) const;
  KnownSegment* Find(int shmid);
  // Records a segment that is not known yet; false when there is no memory for it.
  bool Add(const KnownSegment& segment);
  void Forget(int shmid);
  // Forgets a segment whose removal `holder` holds and answers its id; -1 when there is none.
  int TakeHeldRemoval(pid_t holder);

 private:
  std::size_t IndexOf(int shmid) const;  // the number of records when absent

  MappedArray<KnownSegment> m_segments;  // in no order: a process knows few segments
};

}  // namespace kestry::shm_guest
