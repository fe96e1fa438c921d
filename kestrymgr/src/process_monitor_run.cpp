// The supervision loop and the end of the desktop. Both sleep in one poll() on the descriptor of
// supervisor_signals.h, which a child's end and a stop signal make readable, and on the report
// pipes of the children still starting, with a time-out only while a kept program waits to start
// again or a stop waits for its SIGKILL; then they collect every ended child without blocking.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>

#include "claimed_children.h"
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
      const bool childrenLeft = CollectEnded();
      // A stop that came while the ends were collected wins over a start that is due.
      if (RequestedStopSignal() != 0) continue;
      // Orphans that the supervisor adopted are no programs of the desktop: they are collected
      // while it runs, and signalled at its stop, but do not keep it running.
      if ((!childrenLeft || m_launches.empty()) && m_pendingStarts.empty()) {
        throw wil::ResultException(ECHILD, WIL_FAILURE_INFO);
      }
      StartDuePrograms();
      WaitForEvents(NextStart());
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
    LOG_PRINT(5, "SIGTERM to every process of the desktop");
    SignalDesktop(SIGTERM);
    // A stopped process acts on the SIGTERM only once it runs again.
    SignalDesktop(SIGCONT);
    SteadyTime killAt = std::chrono::steady_clock::now() + c_stopGrace;
    std::optional<SteadyTime> giveUpAt;
    // Every child of the process: the guest services, whose children are their own to collect
    // while they run, have stopped. Orphans adopted elsewhere end unseen: they are looked for.
    for (;;) {
      const bool childrenLeft = CollectEnded();
      if (!childrenLeft && !DesktopProcessesRemain()) break;
      const SteadyTime now = std::chrono::steady_clock::now();
      if (giveUpAt && now >= *giveUpAt) {
        std::string left;
        for (const int pid : DesktopProcessesLeft()) left += " " + std::to_string(pid);
        LOG_PRINT(4, "still there %lld s after SIGKILL, left as they are:%s",
                  static_cast<long long>(c_killWait.count()), left.c_str());
        errno = ETIMEDOUT;
        return -1;
      }
      if (now >= killAt) {
        if (!giveUpAt) {
          LOG_PRINT(4, "still running %lld s after SIGTERM: SIGKILL to every process of the desktop",
                    static_cast<long long>(c_stopGrace.count()));
          giveUpAt = now + c_killWait;
        }
        SignalDesktop(SIGKILL);
        killAt = now + c_killRepeat;
      }
      const SteadyTime wake = std::min(giveUpAt.value_or(killAt), killAt);
      WaitForEvents(childrenLeft ? wake : std::min(wake, now + c_lookAgain));
    }
    LOG_PRINT(5, "every process of the desktop has ended");
    return 0;
  } catch (...) {
    return wil::details::ReturnCaughtExceptionAsErrno();
  }
}

bool ProcessMonitor::CollectEnded() {
  for (;;) {
    int status = 0;
    const int pid = waitpid(-1, &status, WNOHANG);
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

void ProcessMonitor::WaitForEvents(std::optional<SteadyTime> until) {
  int timeoutMillis = -1;
  if (until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
    timeoutMillis = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
  }
  std::vector<pollfd> fds{{SupervisorSignalFd(), POLLIN, 0}};
  std::vector<int> pids{0};
  // Only a start that may note something is watched while it runs, so that the note comes when
  // it happens; a failure is read when the child is collected, and waking for every start's end
  // of reports would double the loop's work per launch.
  for (const auto& [pid, launch] : m_launches) {
    if (!launch.mayNote || !launch.reports.Valid()) continue;
    fds.push_back({launch.reports.Get(), POLLIN, 0});
    pids.push_back(pid);
  }
  THROW_LAST_ERROR_IF(poll(fds.data(), fds.size(), timeoutMillis) < 0 && errno != EINTR);
  TakeSupervisorSignals();
  for (size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents != 0) ReadReports(m_launches.at(pids[i]));
  }
}

bool ProcessMonitor::CannotStart(const std::optional<SpawnReport>& failure, int status) const {
  return failure.has_value() ||
         (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127));
}

void ProcessMonitor::Report(int pid, int status) {
  // A shell command's or a log rotation's end is theirs to report.
  if (HandOverClaimedChild(pid, status)) return;
  std::optional<SpawnReport> failure;
  bool failureLogged = false;
  if (const auto launch = m_launches.find(pid); launch != m_launches.end()) {
    // The child has ended: whatever it had to report is in the pipe.
    ReadReports(launch->second);
    failure = launch->second.failure;
    failureLogged = launch->second.failureLogged;
    m_launches.erase(launch);
  }
  // The reports are the supervision loop's, in Run() and Shutdown() alike.
  const auto found = m_processes.find(pid);
  if (found == m_processes.end()) {
    if (!failureLogged) {
      LogPrint(5, "Run", __LINE__, "untracked pid %d exited with status 0x%x.", pid,
               static_cast<unsigned>(status));
    }
    return;
  }
  const std::string command = found->second.CommandLine();
  const auto kept = m_keptPrograms.find(pid);
  const bool isKept = kept != m_keptPrograms.end();
  if (failure) {
    // A start that failed is no exit of the program: one record says which step failed.
    LogPrint(4, "Run", __LINE__, "pid %d could not start (%s failed: %s)%s, %s", pid, CallOf(failure->step),
             std::strerror(failure->error), isKept ? ": not starting it again" : "", command.c_str());
  } else if (!found->second.args.empty()) {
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
  if (isKept) {
    if (!CannotStart(failure, status)) {
      ScheduleStart(std::move(kept->second), std::move(found->second));
    } else if (!failure) {
      LogPrint(4, "Run", __LINE__,
               "%s: its shell could not run the command (status %d): not starting it again, %s",
               kept->second.name.c_str(), WEXITSTATUS(status), command.c_str());
    }
    m_keptPrograms.erase(kept);
  }
  m_processes.erase(found);
}

}  // namespace kestrymgr
