#pragma once

#include <sys/types.h>

#include <cstddef>

// The quick way to start a child: a clone that shares the supervisor's memory and suspends the
// calling thread until the child has executed its program or ended, as vfork does. It neither
// copies the supervisor's page tables nor touches its pages, which makes a launch cost about what
// a bare fork and exec of the same program costs.
//
// Because the child runs in the supervisor's own memory until its exec, it may only make system
// calls on data prepared beforehand: everything it needs is looked up and built by the caller.
// It cannot log, allocate or throw. On any failure it ends at once and says so, and the caller
// starts the child again the ordinary way, whose set-up reports the failure as it always has.
namespace kestrymgr {

// ThreadSanitizer cannot run such a child: its runtime takes every clone for a fork and runs its
// bookkeeping for a forked child inside the child, which here is the supervisor's own memory and
// the calling thread's own state. The supervisor is then left as if it were the child of a fork
// of a process with threads: it reports no more races and dies at its next pthread_create. A
// build with it starts every child the forked way.
#if defined(__SANITIZE_THREAD__)
#define KESTRYMGR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTRYMGR_THREAD_SANITIZER 1
#endif
#endif
#ifdef KESTRYMGR_THREAD_SANITIZER
inline constexpr bool c_quickSpawnAvailable = false;
#else
inline constexpr bool c_quickSpawnAvailable = true;
#endif

// What the child does, in this order: takes the account's group id, supplementary groups and user
// id, enters `dir`, puts `outputFd` on its standard output and error (closing `closeFd` first),
// and executes argv[0] with `envp` (searched along the supervisor's PATH without a slash).
struct SpawnPlan {
  char* const* argv;  // null-terminated; argv[0] not null
  char* const* envp;  // null-terminated
  uid_t uid;
  gid_t gid;
  const gid_t* groups;
  std::size_t groupCount;
  const char* dir;
  int outputFd = -1;  // -1: the inherited outputs stay
  int closeFd = -1;   // -1: nothing to close
};

struct SpawnResult {
  pid_t pid;         // -1 when no child could be made (errno set)
  bool setUpFailed;  // the child ended before its exec; it is still to be waited for
};

SpawnResult SpawnChild(const SpawnPlan& plan) noexcept;

}  // namespace kestrymgr
