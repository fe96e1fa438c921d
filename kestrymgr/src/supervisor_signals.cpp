#include "supervisor_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace kestrymgr {
namespace {

constexpr int c_caughtSignals[] = {SIGCHLD, SIGTERM, SIGINT};

// Set by CatchSupervisorSignals before the handler is installed; read by the handler, on any
// thread. A forked child inherits the values and so knows that it is not their owner.
std::atomic<pid_t> g_signalOwner{0};
std::atomic<int> g_signalFd{-1};
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

void OnSignal(int signal) {
  const int savedErrno = errno;
  if (getpid() != g_signalOwner.load()) {
    // A child between fork and exec: the signal has the effect it would have on the program. It
    // is blocked while this handler runs and arrives, with its default action, when it returns.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigaction(signal, &defaults, nullptr);
    raise(signal);
  } else {
    if (signal != SIGCHLD) {
      int none = 0;
      g_stopSignal.compare_exchange_strong(none, signal);
    }
    // A counter that is full already wakes the loop, so a failed write loses nothing.
    const uint64_t one = 1;
    static_cast<void>(write(g_signalFd.load(), &one, sizeof one));
  }
  errno = savedErrno;
}

// An eventfd above the standard descriptors: one of them closed at start would otherwise be
// taken, and the start-up later puts its own files there.
int MakeSignalFd() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

}  // namespace

bool CatchSupervisorSignals() noexcept {
  if (g_signalOwner.load() == getpid()) return true;
  const int fd = MakeSignalFd();
  if (fd < 0) return false;
  // A forked child that becomes a supervisor of its own no longer needs its parent's descriptor.
  const int inherited = g_signalFd.exchange(fd);
  if (inherited >= 0) close(inherited);
  g_stopSignal = 0;
  g_signalOwner = getpid();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Calls of the other threads that the kernel can restart are restarted: a child's end must not
  // make them fail. Stopped and continued children are no news to the supervision loop.
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  for (const int signal : c_caughtSignals) sigaction(signal, &action, nullptr);
  return true;
}

int SupervisorSignalFd() noexcept { return g_signalFd.load(); }

void TakeSupervisorSignals() noexcept {
  uint64_t count = 0;
  static_cast<void>(read(g_signalFd.load(), &count, sizeof count));
}

int RequestedStopSignal() noexcept { return g_stopSignal.load(); }

}  // namespace kestrymgr
