#include "process_monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "child_capabilities.h"
#include "child_setup.h"
#include "env_import.h"
#include "log_print.h"
#include "wil.h"

namespace kestrymgr {

ProcessMonitor::ProcessMonitor(const char* userName)
    : m_user(LookUpAccount(userName)),
      m_userGroups(SupplementaryGroups(GetUserInfo().pw_name, GetUserInfo().pw_gid)) {}

int ProcessMonitor::Start(const char* user, int outputFd, const std::vector<std::string>& args,
                          const std::vector<int>& caps, const std::vector<std::string>& envs) {
  // Everything the child needs is looked up and built here: the child of a process with threads
  // may neither read the account databases nor allocate.
  std::optional<AccountRecord> named;
  std::vector<gid_t> namedGroups;
  const passwd* account = &GetUserInfo();
  const std::vector<gid_t>* groups = &m_userGroups;
  int accountError = 0;
  if (user != nullptr) {
    if (const passwd* found = getpwnam(user)) {
      account = &named.emplace(*found).Get();
      namedGroups = SupplementaryGroups(account->pw_name, account->pw_gid);
      groups = &namedGroups;
    } else {
      accountError = ENOENT;
    }
  }
  const ChildSetup child(args, envs);
  const CapabilityPlan capabilities(caps, account->pw_uid);
  SpawnPlan plan{child.Argv(),   child.Envp(),   account->pw_uid, account->pw_gid,
                 groups->data(), groups->size(), account->pw_dir};
  // The monitor's own user must have its home; another account may start without one.
  plan.dirRequired = user == nullptr;
  plan.accountError = accountError;
  plan.capabilities = &capabilities;
  plan.outputFd = outputFd;
  SpawnedChild spawned = SpawnChild(plan);
  THROW_LAST_ERROR_IF(spawned.pid < 0);
  m_launches.insert_or_assign(
      spawned.pid, Launch{std::move(spawned.reports), std::nullopt, account->pw_dir, !plan.dirRequired});
  return spawned.pid;
}

void ProcessMonitor::ReadReports(Launch& launch) {
  if (!launch.reports.Valid()) return;
  const bool ended = ReadSpawnReports(launch.reports.Get(), [&](const SpawnReport& report) {
    if (report.fatal) {
      launch.failure = report;
    } else {
      LogPrint(4, "LaunchProcessAsUser", __LINE__, "chdir %s failed: %s", launch.dir.c_str(),
               std::strerror(report.error));
    }
  });
  if (ended) launch.reports = UniqueFd();
}

int ProcessMonitor::LaunchProcess(std::vector<std::string>&& args, std::vector<int>&& caps,
                                  std::vector<std::string>&& envs) {
  const int pid = Start(nullptr, -1, args, caps, envs);
  Record(pid, nullptr, std::move(args), std::move(caps), std::move(envs));
  return pid;
}

int ProcessMonitor::LaunchProcessAsUser(const char* user, std::vector<std::string>&& args,
                                        std::vector<int>&& caps, std::vector<std::string>&& envs) {
  const int pid = Start(user, -1, args, caps, envs);
  Record(pid, user, std::move(args), std::move(caps), std::move(envs));
  return pid;
}

int ProcessMonitor::LaunchProcessSetEnv(std::vector<std::string>&& args, std::vector<int>&& caps,
                                        std::vector<std::string>&& envs) {
  // Close-on-exec, so that children that other threads start meanwhile do not hold the write end
  // and delay the end of the output; the child moves it onto its outputs itself.
  int fds[2];
  THROW_LAST_ERROR_IF(pipe2(fds, O_CLOEXEC) < 0);
  const UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  const int pid = Start(nullptr, writeEnd.Get(), args, caps, envs);
  // Only the child (and whatever it starts) holds the write end now, so the reads below see the
  // end of output once all of those have closed it.
  writeEnd = UniqueFd();
  EnvOutputImporter importer;
  char chunk[1024];
  for (;;) {
    const ssize_t count = read(readEnd.Get(), chunk, sizeof chunk - 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    chunk[count] = '\0';
    LOG_PRINT(5, "out:%s\n", chunk);
    importer.Add(std::string_view(chunk, static_cast<size_t>(count)));
  }
  importer.Finish();
  // The output has ended: the child has run its program or ended, and has reported a failure.
  Launch& launch = m_launches.at(pid);
  ReadReports(launch);
  if (launch.failure) {
    ProcessInfo info{std::move(args), {}, {}, {}};
    LOG_PRINT(4, "pid %d could not start (%s failed: %s), %s", pid, CallOf(launch.failure->step),
              std::strerror(launch.failure->error), info.CommandLine().c_str());
    launch.failureLogged = true;
  }
  return pid;
}

void ProcessMonitor::Record(int pid, const char* user, std::vector<std::string>&& args,
                            std::vector<int>&& caps, std::vector<std::string>&& envs) {
  // A pid still in the table belongs to a child that ended unseen; the new child replaces it, and
  // is not kept running unless asked.
  m_processes.insert_or_assign(
      pid, ProcessInfo{std::move(args), std::move(caps), std::move(envs), user != nullptr ? user : ""});
  m_keptPrograms.erase(pid);
}

}  // namespace kestrymgr
