#include "supervisor_main.h"

#include <csignal>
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
#include "wil.h"

namespace kestrymgr {

int SupervisorMain(int argc, const char* const* argv) {
  wil::g_LogExceptionCallback = LogException;
  // Children are reaped by the supervision loop; an inherited "ignore" would let the kernel reap
  // them unseen.
  std::signal(SIGCHLD, SIG_DFL);
  reset_env();

  // Everything below changes the environment only up to the launches, before any thread exists.
  // The objects are torn down in the reverse order of their creation, on return and on failure
  // alike; children still running are left alone.
  try {
    std::string loggerScopes = "--logger-scopes=log,rdp-backend";
    ApplyCommandLineSwitches(argc, argv, loggerScopes);

    ProcessMonitor processMonitor(c_sessionUserName);
    const passwd& user = processMonitor.GetUserInfo();
    ApplyStartupEnvironment(user);
    RedirectStandardError(user);
    LogMonitor logMonitor(c_sessionUserName);

    CreateDesktopDirectories(user);
    RaiseOpenFileLimit();
    LaunchDesktopServices(processMonitor, std::move(loggerScopes));

    // The guest services report their own failures; the desktop runs without them if need be.
    // Their destructors stop them, the shell service first.
    ShellService shellService(c_shellSocketPath, &user);
    shellService.Start();
    if (GetEnvBool("KSTR_MONITOR_USER_LOG", true)) logMonitor.Start();

    return processMonitor.Run();
  } catch (...) {
    return wil::details::ReturnCaughtExceptionAsErrno();
  }
}

}  // namespace kestrymgr
