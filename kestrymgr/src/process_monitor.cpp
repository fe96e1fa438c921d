#include "process_monitor.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "child_setup.h"
#include "child_spawn.h"
#include "env_import.h"
#include "log_print.h"
#include "wil.h"

namespace kestrymgr {
namespace {

// Output descriptors 1 and 2 of a child whose output the parent reads. The pipe's own descriptor
// is closed afterwards, unless it already is one of the two (when the supervisor was started
// with standard output closed): closing it then would take that output away again.
void RedirectOutputTo(int writeFd) {
  THROW_LAST_ERROR_IF(dup2(writeFd, STDOUT_FILENO) < 0);
  THROW_LAST_ERROR_IF(dup2(writeFd, STDERR_FILENO) < 0);
  if (writeFd > STDERR_FILENO) close(writeFd);
}

}  // namespace

ProcessMonitor::ProcessMonitor(const char* userName)
    : m_user(LookUpAccount(userName)),
      m_userGroups(SupplementaryGroups(GetUserInfo().pw_name, GetUserInfo().pw_gid)) {}

int ProcessMonitor::TrySpawn(const char* user, const Pipe* output, const std::vector<std::string>& args,
                             const std::vector<int>& caps, const std::vector<std::string>& envs) const {
  // The capability calls allocate, which the quick child must not do; an empty argument list is
  // refused by RunChild's set-up.
  if (!c_quickSpawnAvailable || !caps.empty() || args.empty()) return -1;
  std::optional<AccountRecord> named;
  std::vector<gid_t> namedGroups;
  const passwd* account = &GetUserInfo();
  const std::vector<gid_t>* groups = &m_userGroups;
  if (user != nullptr) {
    // An unknown account is left to RunChild, which reports it from the child.
    const passwd* found = getpwnam(user);
    if (found == nullptr) return -1;
    account = &named.emplace(*found).Get();
    namedGroups = SupplementaryGroups(account->pw_name, account->pw_gid);
    groups = &namedGroups;
  }
  const ChildSetup child(args, caps, envs);
  SpawnPlan plan{child.Argv(),   child.Envp(),   account->pw_uid, account->pw_gid,
                 groups->data(), groups->size(), account->pw_dir};
  if (output != nullptr) {
    plan.outputFd = output->writeFd;
    plan.closeFd = output->readFd;
  }
  const SpawnResult spawned = SpawnChild(plan);
  if (!spawned.setUpFailed) return spawned.pid;
  // The attempt ended before its exec and is nobody's to report: collected here, at once (it has
  // ended already, or is about to).
  while (waitpid(spawned.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

int ProcessMonitor::Start(const char* user, const Pipe* output, const std::vector<std::string>& args,
                          const std::vector<int>& caps, const std::vector<std::string>& envs) const {
  if (const int pid = TrySpawn(user, output, args, caps, envs); pid > 0) return pid;
  const int pid = fork();
  THROW_LAST_ERROR_IF(pid < 0);
  if (pid == 0) RunChild(user, output, args, caps, envs);
  return pid;
}

void ProcessMonitor::RunChild(const char* user, const Pipe* output, const std::vector<std::string>& args,
                              const std::vector<int>& caps,
                              const std::vector<std::string>& envs) const noexcept {
  try {
    // Looked up again here, so that an unknown account is reported by the child that fails.
    const passwd& account = user != nullptr ? LookUpAccount(user) : GetUserInfo();
    ChildSetup child(args, caps, envs);
    child.SwitchAccount(account);
    if (chdir(account.pw_dir) < 0) {
      // The monitor's own user must have its home; another account may start without one.
      THROW_LAST_ERROR_IF(user == nullptr);
      LogPrint(4, "LaunchProcessAsUser", __LINE__, "chdir %s failed: %s", account.pw_dir,
               std::strerror(errno));
    }
    child.RaiseCapabilities();
    // The output goes into the pipe only now: what the set-up itself reports must not be taken
    // for the program's output.
    if (output != nullptr) {
      close(output->readFd);
      RedirectOutputTo(output->writeFd);
    }
    child.Exec();
  } catch (...) {
    ExitFailedChild();
  }
}

int ProcessMonitor::LaunchProcess(std::vector<std::string>&& args, std::vector<int>&& caps,
                                  std::vector<std::string>&& envs) {
  const int pid = Start(nullptr, nullptr, args, caps, envs);
  Record(pid, nullptr, std::move(args), std::move(caps), std::move(envs));
  return pid;
}

int ProcessMonitor::LaunchProcessAsUser(const char* user, std::vector<std::string>&& args,
                                        std::vector<int>&& caps, std::vector<std::string>&& envs) {
  const int pid = Start(user, nullptr, args, caps, envs);
  Record(pid, user, std::move(args), std::move(caps), std::move(envs));
  return pid;
}

int ProcessMonitor::LaunchProcessSetEnv(std::vector<std::string>&& args, std::vector<int>&& caps,
                                        std::vector<std::string>&& envs) {
  int fds[2];
  THROW_LAST_ERROR_IF(pipe(fds) < 0);
  const Pipe output{fds[0], fds[1]};
  int pid = -1;
  try {
    pid = Start(nullptr, &output, args, caps, envs);
  } catch (...) {
    close(output.readFd);
    close(output.writeFd);
    throw;
  }
  // Only the child (and whatever it starts) holds the write end now, so the reads below see the
  // end of output once all of those have closed it.
  close(output.writeFd);
  EnvOutputImporter importer;
  char chunk[1024];
  for (;;) {
    const ssize_t count = read(output.readFd, chunk, sizeof chunk - 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    chunk[count] = '\0';
    LOG_PRINT(5, "out:%s\n", chunk);
    importer.Add(std::string_view(chunk, static_cast<size_t>(count)));
  }
  importer.Finish();
  close(output.readFd);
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
