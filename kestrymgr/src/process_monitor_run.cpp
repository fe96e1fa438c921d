// The supervision loop and the end of the desktop. Both sleep in one poll() on the descriptor of
// supervisor_signals.h, which a child's end and a stop signal make readable, with a time-out only
// while a kept program waits to start again or a stop waits for its SIGKILL; then they collect
// every ended child without blocking.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <string>

#include "desktop_signal.h"
#include "log_print.h"
#include "process_monitor.h"
#include "supervisor_signals.h"
#include "wil.h"

namespace kestrymgr {
namespace {

// After the SIGKILL, how often it is sent again while processes remain: one forked while the
// desktop's processes were looked up may have missed it.
constexpr std::chrono::seconds c_killRepeat{1};
// How often a stop looks whether processes that are no children of the supervisor have ended.
constexpr std::chrono::milliseconds c_lookAgain{100};

// Sleeps until a caught signal arrives or, when given, `until` has come.
void WaitForSignals(std::optional<SteadyTime> until) {
  int timeoutMillis = -1;
  if (until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
    timeoutMillis = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
  }
  pollfd signals{SupervisorSignalFd(), POLLIN, 0};
  THROW_LAST_ERROR_IF(poll(&signals, 1, timeoutMillis) < 0 && errno != EINTR);
  TakeSupervisorSignals();
}

}  // namespace

std::string ProcessMonitor::ProcessInfo::CommandLine() const {
  std::size_t length = 0;
  for (const std::string& arg : args) length += arg.size() + 1;
  std::string line;
  line.reserve(length);
  for (const std::string& arg : args) line.append(arg).push_back(' ');
  return line;
}

int ProcessMonitor::Run() {
  try {
    THROW_LAST_ERROR_IF(!CatchSupervisorSignals());
    for (;;) {
      if (const int signal = RequestedStopSignal(); signal != 0) {
        LOG_PRINT(5, "signal %d: stopping the desktop", signal);
        return 0;
      }
      if (!CollectEnded(0) && m_pendingStarts.empty()) throw wil::ResultException(ECHILD, WIL_FAILURE_INFO);
      StartDuePrograms();
      WaitForSignals(NextStart());
    }
  } catch (...) {
    return wil::details::ReturnCaughtExceptionAsErrno();
  }
}

int ProcessMonitor::Shutdown() {
  try {
    THROW_LAST_ERROR_IF(!CatchSupervisorSignals());
    m_keptPrograms.clear();
    m_pendingStarts.clear();
    // A program whose shell ends first (a shell does not pass SIGTERM on) comes to the supervisor,
    // so that it is waited for, and killed if need be, with the rest. The first process of a pid
    // namespace is their reaper already.
    if (getpid() != 1) static_cast<void>(prctl(PR_SET_CHILD_SUBREAPER, 1));
    LOG_PRINT(5, "SIGTERM to every process of the desktop");
    SignalDesktop(SIGTERM);
    SteadyTime killAt = std::chrono::steady_clock::now() + c_stopGrace;
    bool killed = false;
    // Every child of the process: the guest services, whose children are their own to collect
    // while they run, have stopped. Orphans adopted elsewhere end unseen: they are looked for.
    for (;;) {
      const bool childrenLeft = CollectEnded(-1);
      if (!childrenLeft && !DesktopProcessesRemain()) break;
      const SteadyTime now = std::chrono::steady_clock::now();
      if (now >= killAt) {
        if (!killed) {
          LOG_PRINT(4, "still running %lld s after SIGTERM: SIGKILL to every process of the desktop",
                    static_cast<long long>(c_stopGrace.count()));
        }
        SignalDesktop(SIGKILL);
        killed = true;
        killAt = now + c_killRepeat;
      }
      WaitForSignals(childrenLeft ? killAt : std::min(killAt, now + c_lookAgain));
    }
    LOG_PRINT(5, "every process of the desktop has ended");
    return 0;
  } catch (...) {
    return wil::details::ReturnCaughtExceptionAsErrno();
  }
}

bool ProcessMonitor::CollectEnded(int waitFor) {
  for (;;) {
    int status = 0;
    const int pid = waitpid(waitFor, &status, WNOHANG);
    if (pid > 0) {
      Report(pid, status);
    } else if (pid == 0) {
      return true;
    } else if (errno == ECHILD) {
      return false;
    } else {
      // A signal caught meanwhile is no failure of the wait.
      THROW_LAST_ERROR_IF(errno != EINTR);
    }
  }
}

void ProcessMonitor::Report(int pid, int status) {
  // The reports are the supervision loop's, in Run() and Shutdown() alike.
  const auto found = m_processes.find(pid);
  if (found == m_processes.end()) {
    LogPrint(5, "Run", __LINE__, "untracked pid %d exited with status 0x%x.", pid,
             static_cast<unsigned>(status));
    return;
  }
  if (!found->second.args.empty()) {
    const std::string command = found->second.CommandLine();
    if (WIFEXITED(status)) {
      LogPrint(5, "Run", __LINE__, "pid %d exited with status %d, %s", pid, WEXITSTATUS(status),
               command.c_str());
    } else if (WIFSIGNALED(status)) {
      LogPrint(5, "Run", __LINE__, "pid %d terminated with signal %d, %s", pid, WTERMSIG(status),
               command.c_str());
    } else {
      LogPrint(4, "Run", __LINE__, "pid %d return unknown status %d, %s", pid, status, command.c_str());
    }
  }
  const auto kept = m_keptPrograms.find(pid);
  if (kept != m_keptPrograms.end()) {
    ScheduleStart(std::move(kept->second), std::move(found->second));
    m_keptPrograms.erase(kept);
  }
  m_processes.erase(found);
}

}  // namespace kestrymgr
