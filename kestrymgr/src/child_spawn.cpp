#include "child_spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace kestrymgr {
namespace {

// The child's own stack: what it runs is shallow, but the exec may search PATH and fall back to
// the shell with buffers on the stack. Pages that are never touched cost nothing.
constexpr std::size_t c_stackBase = 64 * 1024;

// The kernel's form of a signal action. Only the handler, its first field on every architecture,
// is read; an all-zero action is SIG_DFL with no flags and an empty mask.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void* restorer;
  unsigned long mask;
};
constexpr std::size_t c_kernelSigsetSize = sizeof(unsigned long);

#ifdef SYS_setuid32
constexpr long c_setuid = SYS_setuid32;
constexpr long c_setgid = SYS_setgid32;
constexpr long c_setgroups = SYS_setgroups32;
#else
constexpr long c_setuid = SYS_setuid;
constexpr long c_setgid = SYS_setgid;
constexpr long c_setgroups = SYS_setgroups;
#endif

struct ChildArgs {
  const SpawnPlan* plan;
  const sigset_t* parentMask;
  int failureFd;  // the write end of a close-on-exec pipe: a byte there says the child failed
  // Set by the child. The caller sees them only when the clone really shared its memory, and then
  // only once the child has executed its program or ended.
  bool sharedMemory = false;
  bool failed = false;
};

// The child, until its exec, shares the memory and the thread-local storage of the suspended
// caller. Hence only raw system calls: the C library's wrappers of setuid and friends would ask
// every thread of the supervisor to change its ids, its sigaction keeps state of its own, and
// sanitizer runtimes wrap both with bookkeeping that belongs to the caller's thread. No
// instrumentation either, for the same reason; nothing here writes to memory the caller uses
// except `args`, which is there for it, and errno, which the caller does not read afterwards. The
// failure is said in `args` and through the pipe as well: under an emulator such as qemu-user the
// clone may be made a plain fork, whose memory the caller never sees and which does not wait for
// the exec.
__attribute__((no_sanitize_address, no_sanitize_thread)) int RunChild(void* argument) {
  auto* args = static_cast<ChildArgs*>(argument);
  args->sharedMemory = true;
  const SpawnPlan& plan = *args->plan;
  // Every signal is blocked (see SpawnChild). A handler of the supervisor must not run here, in
  // its memory: caught signals get their default action back before the mask is lifted, as the
  // exec would give them, and one that arrived meanwhile then has that effect. Ignored ones stay
  // ignored, as across a fork and exec.
  for (int signal = 1; signal < NSIG; ++signal) {
    KernelSigaction action{};
    if (syscall(SYS_rt_sigaction, signal, nullptr, &action, c_kernelSigsetSize) != 0) continue;
    if (action.handler == SIG_DFL || action.handler == SIG_IGN) continue;
    const KernelSigaction defaults{};
    syscall(SYS_rt_sigaction, signal, &defaults, nullptr, c_kernelSigsetSize);
  }
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, args->parentMask, nullptr, c_kernelSigsetSize);

  // The group ids first: after setuid they can no longer be changed.
  bool ok = syscall(c_setgid, plan.gid) == 0 && syscall(c_setgroups, plan.groupCount, plan.groups) == 0 &&
            syscall(c_setuid, plan.uid) == 0 && syscall(SYS_chdir, plan.dir) == 0;
  if (ok && plan.outputFd >= 0) {
    if (plan.closeFd >= 0) syscall(SYS_close, plan.closeFd);
    for (const int target : {STDOUT_FILENO, STDERR_FILENO}) {
      if (plan.outputFd != target) ok = ok && syscall(SYS_dup3, plan.outputFd, target, 0) == target;
    }
    // Unless it already is one of the two (the supervisor started with its outputs closed).
    if (ok && plan.outputFd > STDERR_FILENO) syscall(SYS_close, plan.outputFd);
  }
  if (ok) execvpe(plan.argv[0], plan.argv, plan.envp);
  args->failed = true;
  const char failed = 1;
  syscall(SYS_write, args->failureFd, &failed, 1);
  syscall(SYS_exit_group, 1);
  __builtin_unreachable();
}

// Only for a child that did not share the caller's memory and may still be starting. The end of
// the pipe comes once the child has executed its program or ended, a byte before it with a
// failure. Children forked meanwhile by other threads of the supervisor may hold the write end as
// well, until their own exec or end: every one of them executes a program or ends.
bool ReadFailure(int failureFd) {
  char failed = 0;
  ssize_t got;
  while ((got = read(failureFd, &failed, 1)) < 0 && errno == EINTR) {
  }
  return got == 1;
}

}  // namespace

SpawnResult SpawnChild(const SpawnPlan& plan) noexcept {
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t stackSize = (c_stackBase + std::strlen(plan.argv[0]) + page - 1) / page * page;
  void* stack = mmap(nullptr, stackSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  if (stack == MAP_FAILED) return {-1, false};
  // Above the standard descriptors, which the child may be redirecting onto.
  int failurePipe[2];
  if (pipe2(failurePipe, O_CLOEXEC) != 0) {
    munmap(stack, stackSize);
    return {-1, false};
  }
  for (int& end : failurePipe) {
    if (end > STDERR_FILENO) continue;
    const int moved = fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(end);
    end = moved;
  }
  if (failurePipe[0] < 0 || failurePipe[1] < 0) {
    const int error = errno;
    for (const int end : failurePipe) {
      if (end >= 0) close(end);
    }
    munmap(stack, stackSize);
    errno = error;
    return {-1, false};
  }

  // Blocked from before the clone until the child has given its caught signals their defaults,
  // so that no handler of the supervisor runs in the child; the child inherits the full mask.
  sigset_t all;
  sigset_t parentMask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &parentMask);
  ChildArgs args{&plan, &parentMask, failurePipe[1]};
  // Returns once the child has executed its program or ended: until then it uses `args`, `plan`
  // and the stack (the plain fork of an emulator returns at once, with copies of them).
  // SIGCHLD: the child ends like any forked one, for the supervision loop.
  const pid_t pid =
      clone(RunChild, static_cast<char*>(stack) + stackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &parentMask, nullptr);
  close(failurePipe[1]);
  // A real clone's child is past its exec or has ended by now, and said which in `args`: nothing
  // waits on the pipe, whose write end other threads' children may still be holding.
  const bool failed = pid > 0 && (args.sharedMemory ? args.failed : ReadFailure(failurePipe[0]));
  close(failurePipe[0]);
  munmap(stack, stackSize);
  errno = error;
  return {pid, failed};
}

}  // namespace kestrymgr
