// Programs kept running: started again, the same way, after the back-off of RestartBackoff.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "log_print.h"
#include "process_monitor.h"
#include "wil.h"

namespace kestrymgr {

void ProcessMonitor::RestartWhenEnded(int pid, std::string name) {
  if (!m_processes.contains(pid)) return;
  m_keptPrograms.insert_or_assign(pid, KeptProgram{std::move(name), {}, std::chrono::steady_clock::now()});
}

void ProcessMonitor::ScheduleStart(KeptProgram&& program, ProcessInfo&& info) {
  const SteadyTime now = std::chrono::steady_clock::now();
  const std::optional<std::chrono::seconds> delay = program.backoff.Ended(program.startedAt, now);
  if (!delay) {
    LogPrint(4, "Run", __LINE__, "%s ended %d times within %lld s: not starting it again, %s",
             program.name.c_str(), c_restartEndLimit, static_cast<long long>(c_restartEndWindow.count()),
             info.CommandLine().c_str());
    return;
  }
  m_pendingStarts.push_back(PendingStart{now + *delay, *delay, std::move(program), std::move(info)});
}

void ProcessMonitor::StartDuePrograms() {
  const SteadyTime now = std::chrono::steady_clock::now();
  // Taken out of the list first: a start that fails goes back into it.
  std::vector<PendingStart> due;
  const auto notDue = std::stable_partition(m_pendingStarts.begin(), m_pendingStarts.end(),
                                            [now](const PendingStart& start) { return start.due <= now; });
  std::move(m_pendingStarts.begin(), notDue, std::back_inserter(due));
  m_pendingStarts.erase(m_pendingStarts.begin(), notDue);
  for (PendingStart& start : due) StartAgain(std::move(start));
}

void ProcessMonitor::StartAgain(PendingStart&& start) {
  ProcessInfo& info = start.info;
  const std::string command = info.CommandLine();
  int pid = -1;
  try {
    // The lists move into the new record only once the child exists; a failed fork leaves them.
    pid = info.user.empty() ? LaunchProcess(std::move(info.args), std::move(info.caps), std::move(info.envs))
                            : LaunchProcessAsUser(info.user.c_str(), std::move(info.args),
                                                  std::move(info.caps), std::move(info.envs));
  } catch (...) {
    // Counted as a run that ended at once: tried again after the back-off, or given up.
    wil::details::LogCaughtException(nullptr);
    start.program.startedAt = std::chrono::steady_clock::now();
    ScheduleStart(std::move(start.program), std::move(info));
    return;
  }
  LogPrint(5, "Run", __LINE__, "%s started again after %lld s: pid %d, %s", start.program.name.c_str(),
           static_cast<long long>(start.delay.count()), pid, command.c_str());
  start.program.startedAt = std::chrono::steady_clock::now();
  m_keptPrograms.insert_or_assign(pid, std::move(start.program));
}

std::optional<SteadyTime> ProcessMonitor::NextStart() const {
  const auto first =
      std::min_element(m_pendingStarts.begin(), m_pendingStarts.end(),
                       [](const PendingStart& a, const PendingStart& b) { return a.due < b.due; });
  if (first == m_pendingStarts.end()) return std::nullopt;
  return first->due;
}

}  // namespace kestrymgr
