#include "child_spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "child_capabilities.h"
#include "start_watch.h"

namespace kestrymgr {
namespace {

#ifdef SYS_setuid32
constexpr long c_setuid = SYS_setuid32;
constexpr long c_setgid = SYS_setgid32;
constexpr long c_setgroups = SYS_setgroups32;
#else
constexpr long c_setuid = SYS_setuid;
constexpr long c_setgid = SYS_setgid;
constexpr long c_setgroups = SYS_setgroups;
#endif

// A child of a quick start runs in the caller's memory, with the caller's thread-local storage,
// until its exec: what it runs must not touch either but for its own stack and the caller's errno
// (the caller is suspended meanwhile), and the sanitizers' bookkeeping belongs to the caller.
#define KESTRYMGR_CHILD_CODE __attribute__((no_sanitize("address", "undefined")))

// One report as it crosses the pipe: fixed bytes, far below the size a pipe writes at once.
struct WireReport {
  std::uint8_t step;
  std::uint8_t fatal;
  std::uint8_t unused[2];
  std::int32_t error;
};

KESTRYMGR_CHILD_CODE void Write(int fd, SpawnStep step, bool fatal, int error) noexcept {
  const WireReport report{static_cast<std::uint8_t>(step), fatal, {}, error};
  while (write(fd, &report, sizeof report) < 0 && errno == EINTR) {
  }
}

// Makes `fd` the descriptor `target`, open across exec. When `fd` already is `target` (the
// supervisor was started with it closed), dup2 would change nothing and leave the close-on-exec
// flag of the pipe: it is cleared instead.
KESTRYMGR_CHILD_CODE bool MoveTo(int fd, int target) noexcept {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

// The steps that end the start when they fail; the first one that fails is reported. The ids are
// changed by the system calls themselves: the C library's wrappers would ask every thread of the
// supervisor to change its ids as well, from a child that shares their memory.
KESTRYMGR_CHILD_CODE SpawnStep FirstFailure(const SpawnPlan& plan, int reportFd) noexcept {
  if (plan.accountError != 0) {
    errno = plan.accountError;
    return SpawnStep::Account;
  }
  if (plan.ownProcessGroup && syscall(SYS_setpgid, 0, 0) < 0) return SpawnStep::ProcessGroup;
  const CapabilityPlan* caps = plan.capabilities;
  if (caps != nullptr && caps->KeepAcrossUserChange() < 0) return SpawnStep::KeepCapabilities;
  // The group ids first: after setuid they can no longer be changed.
  if (syscall(c_setgid, plan.gid) < 0) return SpawnStep::GroupId;
  if (syscall(c_setgroups, plan.groupCount, plan.groups) < 0) return SpawnStep::Groups;
  if (syscall(c_setuid, plan.uid) < 0) return SpawnStep::UserId;
  if (syscall(SYS_chdir, plan.dir) < 0) {
    if (plan.dirRequired) return SpawnStep::Directory;
    Write(reportFd, SpawnStep::Directory, false, errno);
  }
  if (caps != nullptr && caps->Apply() < 0) return SpawnStep::Capabilities;
  if (caps != nullptr && caps->RaiseAmbient() < 0) return SpawnStep::AmbientCapability;
  if (plan.outputFd >= 0) {
    for (const int target : {STDOUT_FILENO, STDERR_FILENO}) {
      if (!MoveTo(plan.outputFd, target)) return SpawnStep::Output;
    }
  }
  const char* file = plan.file != nullptr ? plan.file : plan.argv[0];
  if (file == nullptr) {
    errno = EINVAL;
  } else {
    execvpe(file, plan.argv, plan.envp);
  }
  return SpawnStep::Exec;
}

// The child's side of a start: carries the plan out, and reports and ends when a step fails.
[[noreturn]] KESTRYMGR_CHILD_CODE void RunChild(const SpawnPlan& plan, int reportFd) noexcept {
  const SpawnStep failed = FirstFailure(plan, reportFd);
  Write(reportFd, failed, true, errno);
  syscall(SYS_exit_group, 1);
  __builtin_unreachable();
}

// The kernel's form of a signal action. Only the handler, its first field on every architecture,
// is read; an all-zero action is SIG_DFL with no flags and an empty mask.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void* restorer;
  unsigned long mask;
};
constexpr std::size_t c_kernelSigsetSize = sizeof(unsigned long);

struct QuickChild {
  const SpawnPlan* plan;
  const sigset_t* callerMask;
  int reportFd;
};

// The child of a quick start. Every signal is blocked (see QuickStart): a handler of the
// supervisor must not run here, in its memory. Caught signals get their default action back
// before the caller's mask returns, as the exec would give them, and one that arrived meanwhile
// then has that effect. Ignored ones stay ignored, as across a fork and exec.
KESTRYMGR_CHILD_CODE int RunQuickChild(void* argument) {
  const auto* child = static_cast<const QuickChild*>(argument);
  for (int signal = 1; signal < NSIG; ++signal) {
    KernelSigaction action{};
    if (syscall(SYS_rt_sigaction, signal, nullptr, &action, c_kernelSigsetSize) != 0) continue;
    if (action.handler == SIG_DFL || action.handler == SIG_IGN) continue;
    const KernelSigaction defaults{};
    syscall(SYS_rt_sigaction, signal, &defaults, nullptr, c_kernelSigsetSize);
  }
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, child->callerMask, nullptr, c_kernelSigsetSize);
  RunChild(*child->plan, child->reportFd);
}

// The child's own stack: what it runs is shallow, but the exec may search PATH with buffers on
// the stack. Pages that are never touched cost nothing.
constexpr std::size_t c_quickStackSize = 128 * 1024;

// Set once the clone of a quick start has been refused (an emulator): later starts fork at once,
// rather than preparing a watch and a stack for a clone that cannot be made.
std::atomic<bool> g_quickStartRefused{false};

// The quick start: a clone that shares the caller's memory and suspends the caller until the
// child has executed its program or ended, as vfork does. It copies no page tables and touches no
// page of the supervisor's, which makes a launch cost less than a bare fork and exec. The start is
// watched (start_watch.h), so that a child stopped or hung by the account it became holds the
// caller for a moment at most. Returns the child's pid, or -1 with errno set; EINVAL where the
// clone cannot be made so (an emulator that makes every such clone a fork, and knows no pidfd).
pid_t QuickStart(const SpawnPlan& plan, int reportFd) noexcept {
  try {
    WatchedStart watched;
    void* stack = mmap(nullptr, c_quickStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (stack == MAP_FAILED) return -1;
    // Blocked from before the clone until the child has given its caught signals their defaults.
    sigset_t all;
    sigset_t callerMask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &callerMask);
    QuickChild child{&plan, &callerMask, reportFd};
    // SIGCHLD: the child ends like any forked one, for the supervision loop.
    const pid_t pid = clone(RunQuickChild, static_cast<char*>(stack) + c_quickStackSize,
                            CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &child, watched.PidfdSlot());
    const int error = errno;
    if (pid < 0 && error == EINVAL) g_quickStartRefused.store(true, std::memory_order_relaxed);
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    munmap(stack, c_quickStackSize);
    errno = error;
    return pid;
  } catch (...) {
    // No watch: the start goes the forked way.
    errno = EINVAL;
    return -1;
  }
}

}  // namespace

const char* CallOf(SpawnStep step) {
  switch (step) {
    case SpawnStep::Account:
      return "getpwnam";
    case SpawnStep::ProcessGroup:
      return "setpgid";
    case SpawnStep::KeepCapabilities:
      return "prctl(PR_SET_KEEPCAPS)";
    case SpawnStep::GroupId:
      return "setgid";
    case SpawnStep::Groups:
      return "setgroups";
    case SpawnStep::UserId:
      return "setuid";
    case SpawnStep::Directory:
      return "chdir";
    case SpawnStep::Capabilities:
      return "cap_set_proc";
    case SpawnStep::AmbientCapability:
      return "cap_set_ambient";
    case SpawnStep::Output:
      return "dup2";
    case SpawnStep::Exec:
      return "execvpe";
  }
  return "?";
}

SpawnedChild SpawnChild(const SpawnPlan& plan) noexcept {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) < 0) return {-1, UniqueFd()};
  UniqueFd reports(pipeFds[0]);
  UniqueFd reportWriter(pipeFds[1]);
  // Above the standard descriptors, which the child may be putting its output on.
  for (UniqueFd* end : {&reports, &reportWriter}) {
    if (end->Get() > STDERR_FILENO) continue;
    UniqueFd moved(fcntl(end->Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!moved.Valid()) return {-1, UniqueFd()};
    *end = std::move(moved);
  }
  if (fcntl(reports.Get(), F_SETFL, O_NONBLOCK) < 0) return {-1, UniqueFd()};
  // Capabilities are applied through libcap, which the child of a quick start may not call.
  if (c_quickStartAvailable && !g_quickStartRefused.load(std::memory_order_relaxed) &&
      (plan.capabilities == nullptr || plan.capabilities->Empty())) {
    const pid_t pid = QuickStart(plan, reportWriter.Get());
    if (pid > 0) return {pid, std::move(reports)};
    if (errno != EINVAL) return {-1, UniqueFd()};
  }
  const pid_t pid = fork();
  if (pid == 0) RunChild(plan, reportWriter.Get());
  if (pid < 0) return {-1, UniqueFd()};
  return {pid, std::move(reports)};
}

bool ReadSpawnReports(int fd, const std::function<void(const SpawnReport&)>& onReport) {
  for (;;) {
    WireReport report{};
    const ssize_t got = read(fd, &report, sizeof report);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return false;
    // The end, a failed read, or a torn report (which a pipe never makes of a write this small).
    if (got != static_cast<ssize_t>(sizeof report)) return true;
    onReport({static_cast<SpawnStep>(report.step), report.fatal != 0, report.error});
  }
}

}  // namespace kestrymgr
