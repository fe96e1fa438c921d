#include "supervisor_main.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "desktop_directories.h"
#include "desktop_paths.h"
#include "desktop_services.h"
#include "env_get.h"
#include "env_reset.h"
#include "log_monitor.h"
#include "log_print.h"
#include "open_file_limit.h"
#include "process_monitor.h"
#include "shell_service.h"
#include "startup_environment.h"
#include "startup_switches.h"
#include "stderr_log.h"
#include "supervisor_signals.h"
#include "wil.h"

namespace kestrymgr {
namespace {

// From the log monitor's construction to the end of the supervision loop. The guest services are
// stopped when this returns, the shell service first, also when it throws; children still running
// are left alone here.
int SuperviseDesktop(ProcessMonitor& processMonitor, const passwd& user, std::string loggerScopes) {
  LogMonitor logMonitor(c_sessionUserName);
  CreateDesktopDirectories(user);
  RaiseOpenFileLimit();
  LaunchDesktopServices(processMonitor, std::move(loggerScopes));

  // The guest services report their own failures; the desktop runs without them if need be.
  ShellService shellService(c_shellSocketPath, &user);
  shellService.Start();
  if (GetEnvBool("KSTR_MONITOR_USER_LOG", true)) logMonitor.Start();

  return processMonitor.Run();
}

}  // namespace

int SupervisorMain(int argc, const char* const* argv) {
  wil::g_LogExceptionCallback = LogException;

  // Everything below changes the environment only up to the launches, before any thread exists.
  // The objects are torn down in the reverse order of their creation, on return and on failure
  // alike.
  try {
    // Child ends and stop requests wake the supervision loop from here on; a stop that comes
    // during the start-up is acted on once the loop begins.
    THROW_LAST_ERROR_IF(!CatchSupervisorSignals());
    // Whatever the desktop's processes leave running when their parent ends comes to the
    // supervisor, wherever it runs: it reaps them, and its stop reaches them. The first process of
    // a pid namespace is their reaper already. A system that knows no subreaper (qemu-user does
    // not pass the request on) hands them to the namespace's first process instead: the desktop
    // runs all the same.
    if (getpid() != 1 && prctl(PR_SET_CHILD_SUBREAPER, 1) < 0) {
      LOG_PRINT(4, "prctl(PR_SET_CHILD_SUBREAPER) failed: %s; orphans go to the first process",
                std::strerror(errno));
    }
    reset_env();
    std::string loggerScopes = "--logger-scopes=log,rdp-backend";
    ApplyCommandLineSwitches(argc, argv, loggerScopes);

    ProcessMonitor processMonitor(c_sessionUserName);
    const passwd& user = processMonitor.GetUserInfo();
    ApplyStartupEnvironment(user);
    RedirectStandardError(user);

    // The loop returns 0 only for a stop signal; the desktop is then ended after the guest
    // services, so that none of them starts or keeps anything meanwhile.
    const int result = SuperviseDesktop(processMonitor, user, std::move(loggerScopes));
    return result == 0 ? processMonitor.Shutdown() : result;
  } catch (...) {
    return wil::details::ReturnCaughtExceptionAsErrno();
  }
}

}  // namespace kestrymgr
