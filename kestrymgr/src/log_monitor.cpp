#include "log_monitor.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <exception>
#include <string>

#include "child_setup.h"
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

[[noreturn]] void RunChild(const passwd& account, const std::vector<const char*>& list) noexcept {
  try {
    // A process group of its own keeps this child from the supervision loop, which collects any
    // ended child of the supervisor's group: its status is the monitor's to collect. Done here,
    // first, the child cannot end before it is out of the supervisor's group.
    THROW_LAST_ERROR_IF(setpgid(0, 0) < 0);
    ChildSetup::SwitchAccount(account);
    THROW_LAST_ERROR_IF(chdir(account.pw_dir) < 0);
    if (list.empty() || list.front() == nullptr) throw wil::ResultException(EINVAL, WIL_FAILURE_INFO);
    execvp(list.front(), const_cast<char* const*>(list.data()));
    throw wil::ResultException(errno, WIL_FAILURE_INFO);
  } catch (...) {
    ExitFailedChild();
  }
}

// The parent's half of the move into the child's own group, so that the group exists once the
// fork has returned. Once the child has run its program the kernel refuses (EACCES): the child
// has moved itself by then.
void MoveToOwnGroup(int pid) {
  try {
    THROW_LAST_ERROR_IF(setpgid(pid, pid) < 0 && errno != EACCES);
  } catch (...) {
    wil::details::LogCaughtException(nullptr);
  }
}

int WaitForChild(int pid) {
  int status = 0;
  int waited;
  do {
    waited = Cancellable([&] { return waitpid(pid, &status, 0); });
  } while (waited < 0 && errno == EINTR);
  THROW_LAST_ERROR_IF(waited < 0);
  return status;
}

}  // namespace

LogMonitor::LogMonitor(const char* userName) : m_user(LookUpAccount(userName)) {}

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

bool LogMonitor::ExecuteShellCommand(std::vector<const char*>&& list) {
  int pid = -1;
  bool success = false;
  try {
    pid = fork();
    THROW_LAST_ERROR_IF(pid < 0);
    if (pid == 0) RunChild(GetUserInfo(), list);
    MoveToOwnGroup(pid);
    const int status = WaitForChild(pid);
    success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  } catch (const std::exception&) {
    // Only what the code throws: a cancellation while waiting unwinds through here to end the
    // thread, and leaves the child to run in its own group.
    wil::details::LogCaughtException(nullptr);
    pid = -1;
  }
  LOG_PRINT(5, "LogMonitor: pid:%d exited with %s, %s", pid, success ? "success" : "fail",
            CommandLineOf(list).c_str());
  return success;
}

}  // namespace kestrymgr
