#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "unique_fd.h"

// The one way the supervisor starts a child: a child that carries out a plan that the parent built
// beforehand. It is made by a clone that shares the supervisor's memory until the exec, as vfork
// does, which costs less than a bare fork; the calling thread waits meanwhile, for a moment at
// most, since a child that the account it became stops, or that hangs, is ended (start_watch.h).
// A launch that names capabilities (libcap allocates), a ThreadSanitizer build (below), and a
// machine where such a clone cannot be made (qemu-user) fork instead, and do not wait at all.
//
// The child may only make calls that are safe after a fork, with the supervisor's memory: it
// neither looks accounts up, nor allocates, nor logs. The plan holds every value it needs. When a step
// fails it writes the step and its errno to a close-on-exec pipe and ends with status 1; a step
// that may fail without ending the start (entering the home directory of a named account) writes
// a note there and goes on. The parent reads the pipe whenever it suits it: the pipe's end comes
// once the child has executed its program or ended (or, later, once children that other threads
// forked meanwhile have done so), and a child that has ended has written all it will.
namespace kestrymgr {

// ThreadSanitizer cannot run a child that shares the supervisor's memory: its runtime takes every
// clone for a fork and runs its bookkeeping for a forked child inside the child, which here is the
// supervisor's own memory and the calling thread's own state. A build with it forks every child.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool c_quickStartAvailable = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool c_quickStartAvailable = false;
#else
inline constexpr bool c_quickStartAvailable = true;
#endif
#else
inline constexpr bool c_quickStartAvailable = true;
#endif

// The steps of a child's start, in their order.
enum class SpawnStep : std::uint8_t {
  Account,            // the account was not found (by the parent, which hands the errno on)
  ProcessGroup,       // setpgid: a group of the child's own
  KeepCapabilities,   // prctl(PR_SET_KEEPCAPS)
  GroupId,            // setgid
  Groups,             // setgroups
  UserId,             // setuid
  Directory,          // chdir
  Capabilities,       // cap_set_proc
  AmbientCapability,  // cap_set_ambient
  Output,             // dup2 onto the standard output and error
  Exec,               // execvpe
};

// The call that a step makes, as reports name it ("setuid").
const char* CallOf(SpawnStep step);

// What the child says through the pipe.
struct SpawnReport {
  SpawnStep step;
  bool fatal;  // the child ended; false: a note, the child went on
  int error;   // errno of the failed call
};

class CapabilityPlan;

// What the child does, in this order: reports `accountError` when it is not 0; moves into a
// process group of its own when asked; keeps capabilities across the account switch; takes the
// account's group id, supplementary groups and user id; enters `dir`; applies the capabilities;
// puts `outputFd` on its standard output and error; and executes argv[0] with `envp` (searched
// along the supervisor's PATH without a slash), or `file` when given.
struct SpawnPlan {
  char* const* argv;  // null-terminated; an empty list fails the exec with EINVAL
  char* const* envp;  // null-terminated
  uid_t uid;
  gid_t gid;
  const gid_t* groups;
  std::size_t groupCount;
  const char* dir;
  bool dirRequired = true;  // false: a failed chdir is a note and the child stays where it is
  int accountError = 0;     // not 0: the account could not be looked up
  bool ownProcessGroup = false;
  const CapabilityPlan* capabilities = nullptr;  // null: none
  int outputFd = -1;                             // -1: the inherited outputs stay
  const char* file = nullptr;                    // the program to execute; null: argv[0]
};

struct SpawnedChild {
  pid_t pid;         // -1 when no child could be made (errno set)
  UniqueFd reports;  // the pipe's read end, close-on-exec and non-blocking
};

// Starts a child that carries out `plan`. Returns once it has executed its program or ended, or at
// once where it forks.
SpawnedChild SpawnChild(const SpawnPlan& plan) noexcept;

// Hands every report that the pipe holds now to `onReport`. Returns true once the pipe has ended
// (nothing more will come), false while it may still bring something.
bool ReadSpawnReports(int fd, const std::function<void(const SpawnReport&)>& onReport);

}  // namespace kestrymgr
