#pragma once

// The signals that steer the supervisor: SIGCHLD (a child ended) and SIGTERM or SIGINT (stop the
// desktop). The supervision loop sleeps in poll() on one descriptor, which each of these signals
// makes readable, so that child ends, stop requests and its own timers all wake the same wait.
//
// The handler does only what is safe in a signal handler: it stores the first stop signal in a
// lock-free atomic and adds 1 to an eventfd. Any thread may take the signal; no signal mask is
// changed, so children inherit the supervisor's own mask, and the kernel gives them the default
// action of every caught signal when they run their program. A child forked by any thread that
// receives one of these signals before it has run its program gets the default action right
// away, as the program would: it must neither wake the supervisor nor outlive a stop.
//
// Catching SIGCHLD also replaces an inherited "ignore", which would let the kernel reap children
// before the supervision loop sees them; catching SIGTERM is what makes the first process of a
// pid namespace receive it at all.
namespace kestrymgr {

// Creates the eventfd and installs the handler, once per process; later calls in the same process
// do nothing. Returns false with errno set when the eventfd cannot be made. Call it on the main
// thread, before the supervision loop (the start-up calls it before its first launch).
bool CatchSupervisorSignals() noexcept;

// The descriptor that is readable while a caught signal is not yet taken; -1 before
// CatchSupervisorSignals.
int SupervisorSignalFd() noexcept;

// Takes what the signals have left in the descriptor, so that the next poll() waits again.
void TakeSupervisorSignals() noexcept;

// The first stop signal received (SIGTERM or SIGINT), or 0 while none was.
int RequestedStopSignal() noexcept;

}  // namespace kestrymgr
