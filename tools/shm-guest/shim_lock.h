#pragma once

// The shim's one lock, held for a scope. It guards the records and the mappings themselves: a
// mapping and its record change together, so that a shmdt on one thread never unmaps pages that
// an shmat on another has just mapped over.
//
// A forked child has only the thread that forked: the lock, had another thread held it then,
// would stay taken in the child for ever. So every fork takes it first, and the child starts with
// it free and the records as they were between two calls. The fork handlers are registered by the
// first lock ever taken rather than when the library is loaded, since a program that makes no
// System V call should not pay for them; no fork can find the lock held before that.

namespace kestry::shm_guest {

class ShimLock {
 public:
  ShimLock();
  ~ShimLock();
  ShimLock(const ShimLock&) = delete;
  ShimLock& operator=(const ShimLock&) = delete;
};

}  // namespace kestry::shm_guest
