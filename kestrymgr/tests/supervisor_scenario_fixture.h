#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "log_records_fixture.h"

// The supervisor as the guest boots it: the real program, run as root in the test's private mount
// namespace, with stand-in programs at the service paths, a user database of the test's own
// ("velmira", uid 1500, also in kaudio 2001; root) and scratch /tmp, /mnt and /home.
//
// Each stand-in records what it was started with into /run/record/<name>.txt and .env, appends a
// line per start to <name>.starts, says something on its standard error, prints <name>.stdout
// when the test left one, and exits. When the test left a <name>.hold it writes its pid to
// <name>.pid and runs until /run/record/release exists or a signal ends it; a SIGTERM is noted in
// <name>.signals, or ignored when the test left a <name>.ignore-term. With a dbus-launch.daemon,
// the bus launcher leaves a "bus daemon" behind in a session of its own, as the real one does,
// which notes its pid and a SIGTERM as bus-daemon.pid and bus-daemon.signals.
inline constexpr const char* c_record = "/run/record";
inline constexpr const char* c_supervisorStderr = "/run/record/supervisor.err";
inline constexpr const char* c_logFile = "/mnt/kestry/log/stderr.log";
// The stand-ins' names of the four programs that the supervision loop reports.
inline constexpr const char* c_programs[] = {"weston", "cupsd", "pulseaudio", "start_orca"};

class SupervisorScenarioTest : public LogRecordsTest {
 protected:
  using Strings = std::vector<std::string>;

  void SetUp() override;

  // Starts `command` (its first entry a path) with exactly the environment `env`, its standard
  // error on c_supervisorStderr (or closed), a low soft limit of open files and, if asked, SIGCHLD
  // ignored. Returns its pid.
  static pid_t StartSupervisor(const Strings& command, const Strings& env, bool stderrClosed = false,
                               bool childSignalIgnored = false);
  // Waits for the end of `pid` and returns its wait status.
  static int WaitFor(pid_t pid);
  // Runs the supervisor with `args` and waits for its end; returns the wait status.
  static int RunSupervisor(const Strings& args, const Strings& env, bool stderrClosed = false,
                           bool childSignalIgnored = false);

  static Strings Base() { return {"PATH=/usr/bin:/bin"}; }
};

// The path of the file `name` in the record folder.
inline std::string Recording(const std::string& name) { return std::string(c_record) + "/" + name; }

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
