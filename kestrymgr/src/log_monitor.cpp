#include "log_monitor.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "child_spawn.h"
#include "claimed_children.h"
#include "log_print.h"
#include "wil.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace kestrymgr {
namespace {

constexpr const char* c_logrotate = "/usr/sbin/logrotate";
constexpr const char* c_logDir = "/mnt/kestry/log";
constexpr const char* c_config = "/mnt/kestry/logrotate.d/kestrymgr";
constexpr const char* c_state = "/mnt/kestry/logrotate.d/status";
constexpr unsigned c_periodSeconds = 300;

// Runs `wait` with cancellation of the calling thread allowed: the rotation thread can be
// cancelled there and nowhere else.
template <typename Wait>
auto Cancellable(Wait wait) {
  int previous = PTHREAD_CANCEL_DISABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous);
  const auto result = wait();
  pthread_setcancelstate(previous, nullptr);
  return result;
}

// AddressSanitizer marks the stack around the locals of each frame and clears the marks when the
// frame returns. The frames that a cancellation unwinds never return: their marks would stay on
// stack that the thread's exit code then uses, and trip it. Destroyed while the cancellation
// unwinds the thread's entry, this clears the marks of the whole stack, whose frames are ending.
struct UnwoundFramesForgetter {
  UnwoundFramesForgetter() = default;
  UnwoundFramesForgetter(const UnwoundFramesForgetter&) = delete;
  UnwoundFramesForgetter& operator=(const UnwoundFramesForgetter&) = delete;
  ~UnwoundFramesForgetter() {
#if defined(__SANITIZE_ADDRESS__)
    pthread_attr_t attributes;
    void* stack = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstack(&attributes, &stack, &size);
      pthread_attr_destroy(&attributes);
      __asan_unpoison_memory_region(stack, size);
    }
#endif
  }
};

// How the report names a command: every entry up to the null one, each followed by one space.
std::string CommandLineOf(const std::vector<const char*>& list) {
  std::string line;
  for (const char* entry : list) {
    if (entry == nullptr) break;
    line.append(entry).push_back(' ');
  }
  return line;
}

}  // namespace

LogMonitor::LogMonitor(const char* userName)
    : m_user(LookUpAccount(userName)),
      m_groups(SupplementaryGroups(m_user.Get().pw_name, m_user.Get().pw_gid)) {}

LogMonitor::~LogMonitor() { Stop(); }

int LogMonitor::Start() {
  assert(!m_logMonitorThread);
  try {
    THROW_LAST_ERROR_IF(access(c_logrotate, X_OK) < 0);
    struct stat status {};  // a file of any type will do
    THROW_LAST_ERROR_IF(stat(c_logDir, &status) < 0);
    THROW_LAST_ERROR_IF(stat(c_config, &status) < 0);
    pthread_t thread;
    const int error = pthread_create(&thread, nullptr, LogMonitorThread, this);
    wil::details::ThrowErrorIf(error != 0, error, WIL_FAILURE_INFO);
    m_logMonitorThread = thread;
    return 0;
  } catch (...) {
    const int result = wil::details::ReturnCaughtExceptionAsErrno();
    const int error = errno;
    Stop();
    errno = error;
    return result;
  }
}

void LogMonitor::Stop() {
  if (m_logMonitorThread != 0) {
    pthread_cancel(m_logMonitorThread);
    pthread_join(m_logMonitorThread, nullptr);
    m_logMonitorThread = 0;
  }
  // A run cancelled while it waited: logrotate is left to run, and its end to the supervision
  // loop.
  if (m_run.pid > 0) AbandonClaimedChild(m_run.pid);
  EndRun();
  LOG_PRINT(5, "LogMonitor: monitoring stopped.");
}

void* LogMonitor::LogMonitorThread(void* self) {
  // Deferred cancellation, held off outside the waits (see Cancellable): a request that comes
  // meanwhile takes effect at the next wait.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  LOG_PRINT(5, "LogMonitor: monitoring thread started.");
  const UnwoundFramesForgetter forgetter;
  static_cast<LogMonitor*>(self)->RotateUntilCancelled();
}

void LogMonitor::RotateUntilCancelled() {
  for (;;) {
    HandleLogRotate();
    Cancellable([] {
      unsigned left = c_periodSeconds;
      while (left > 0) left = sleep(left);  // a signal cuts a sleep short
      return left;
    });
  }
}

void LogMonitor::HandleLogRotate() {
  try {
    if (ExecuteShellCommand({c_logrotate, c_config, "-s", c_state, nullptr})) {
      LOG_PRINT(5, "LogMonitor: logrotate success with config: %s", c_config);
    }
  } catch (const std::exception&) {
    // Only what the code throws: a cancellation unwinds through here to end the thread.
    wil::details::LogCaughtException(nullptr);
  }
}

void LogMonitor::StartRun(std::vector<const char*>& list) {
  if (list.empty() || list.back() != nullptr) throw wil::ResultException(EINVAL, WIL_FAILURE_INFO);
  const passwd& account = GetUserInfo();
  SpawnPlan plan{const_cast<char* const*>(list.data()),
                 environ,
                 account.pw_uid,
                 account.pw_gid,
                 m_groups.data(),
                 m_groups.size(),
                 account.pw_dir};
  // A process group of its own keeps the rotation apart from the desktop's programs.
  plan.ownProcessGroup = true;
  SpawnedChild child = SpawnClaimedChild(plan);
  THROW_LAST_ERROR_IF(child.pid < 0);
  m_run.pid = child.pid;
  m_run.reports = child.reports.Release();
  // Readable once the child has ended. Without it (a kernel before 5.3) the child is looked at
  // every tenth of a second: poll() ignores a negative descriptor and only sleeps.
  m_run.pidfd = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
}

int LogMonitor::WaitForRun() {
  // Nothing here, nor in the frames above it, has anything to destroy: the frames that a
  // cancellation unwinds must not run clean-ups (see UnwoundFramesForgetter).
  for (;;) {
    if (const std::optional<int> status = CollectClaimedChild(m_run.pid)) return *status;
    pollfd ended{m_run.pidfd, POLLIN, 0};
    Cancellable([&] { return poll(&ended, 1, m_run.pidfd >= 0 ? -1 : 100); });
  }
}

void LogMonitor::EndRun() {
  if (m_run.reports >= 0) {
    // The child has ended: whatever it had to report is in the pipe.
    ReadSpawnReports(m_run.reports, [](const SpawnReport& report) {
      LOG_PRINT(4, "LogMonitor: could not start: %s failed: %s", CallOf(report.step),
                std::strerror(report.error));
    });
    close(m_run.reports);
  }
  if (m_run.pidfd >= 0) close(m_run.pidfd);
  m_run = Run{};
}

bool LogMonitor::ExecuteShellCommand(std::vector<const char*>&& list) {
  int pid = -1;
  bool success = false;
  try {
    StartRun(list);
    pid = m_run.pid;
    const int status = WaitForRun();
    m_run.pid = -1;  // collected
    EndRun();
    success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  } catch (const std::exception&) {
    // Only what the code throws: a cancellation while waiting unwinds through here to end the
    // thread, and leaves the child to run in its own group.
    wil::details::LogCaughtException(nullptr);
    EndRun();
    pid = -1;
  }
  LOG_PRINT(5, "LogMonitor: pid:%d exited with %s, %s", pid, success ? "success" : "fail",
            CommandLineOf(list).c_str());
  return success;
}

}  // namespace kestrymgr
