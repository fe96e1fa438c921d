#include "child_spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "child_capabilities.h"

namespace kestrymgr {
namespace {

// One report as it crosses the pipe: fixed bytes, far below the size a pipe writes at once.
struct WireReport {
  std::uint8_t step;
  std::uint8_t fatal;
  std::uint8_t unused[2];
  std::int32_t error;
};

void Write(int fd, SpawnStep step, bool fatal, int error) noexcept {
  const WireReport report{static_cast<std::uint8_t>(step), fatal, {}, error};
  while (write(fd, &report, sizeof report) < 0 && errno == EINTR) {
  }
}

// Makes `fd` the descriptor `target`, open across exec. When `fd` already is `target` (the
// supervisor was started with it closed), dup2 would change nothing and leave the close-on-exec
// flag of the pipe: it is cleared instead.
bool MoveTo(int fd, int target) noexcept {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

// The steps that end the start when they fail; the first one that fails is reported.
SpawnStep FirstFailure(const SpawnPlan& plan, int reportFd) noexcept {
  if (plan.accountError != 0) {
    errno = plan.accountError;
    return SpawnStep::Account;
  }
  if (plan.ownProcessGroup && setpgid(0, 0) < 0) return SpawnStep::ProcessGroup;
  const CapabilityPlan* caps = plan.capabilities;
  if (caps != nullptr && caps->KeepAcrossUserChange() < 0) return SpawnStep::KeepCapabilities;
  // The group ids first: after setuid they can no longer be changed.
  if (setgid(plan.gid) < 0) return SpawnStep::GroupId;
  if (setgroups(plan.groupCount, plan.groups) < 0) return SpawnStep::Groups;
  if (setuid(plan.uid) < 0) return SpawnStep::UserId;
  if (chdir(plan.dir) < 0) {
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
  const pid_t pid = fork();
  if (pid == 0) {
    const SpawnStep failed = FirstFailure(plan, reportWriter.Get());
    Write(reportWriter.Get(), failed, true, errno);
    _exit(1);
  }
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
