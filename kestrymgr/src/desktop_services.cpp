/*
 * Builds the shell commands of the desktop's programs and starts them through a ProcessMonitor.
 * LaunchDesktopServices runs the session bus first, because the command builders and the restart
 * setting read the environment that the bus output has changed. Each later launch yields a pid,
 * which is registered for restarting if the parsed setting names that program.
 */
#include "desktop_services.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "env_get.h"
#include "log_print.h"

namespace kestrymgr {
namespace {

constexpr const char* c_railShell = "rdprail-shell";

constexpr const char* c_cupsCommand =
    "/usr/sbin/cupsd "
    "-f "
    "-c /etc/cups/cupsd.conf "
    "-s /etc/cups/cups-files.conf ";

constexpr const char* c_orcaCommand =
    "/usr/bin/start_orca "
    "--replace "
    "-d braille,key-echo ";

// These names must match the ones LaunchDesktopServices passes to keepRunning: a name found only
// here would be accepted by the parser yet restart nothing.
constexpr const char* c_restartableServices[] = {"weston", "cupsd", "pulseaudio", "orca"};

std::vector<std::string> ThroughShell(std::string command) {
  return {"/usr/bin/sh", "-c", std::move(command)};
}

}  // namespace

std::string WestonCommand(std::string loggerScopes) {
  const std::string shell = GetEnvString("WSL2_WESTON_SHELL_OVERRIDE", c_railShell);
  // Compared after the override is read, so an override that spells out the default gets the scope
  // too: "a,b" becomes "a,b,rdprail-shell".
  if (shell == c_railShell) loggerScopes.append(",").append(c_railShell);
  return "/usr/bin/weston --backend=rdp-backend.so --xwayland --shell=" + shell +
         ".so --log=" + GetEnvString("KSTR_WESTON_LOG_PATH", "android") + " " + loggerScopes;
}

std::vector<std::string> WestonLoggingEntries() {
  std::vector<std::string> entries;
  for (const char* entry : {"WLOG_APPENDER=file", "WLOG_FILEAPPENDER_OUTPUT_FILE_NAME=wlog.log",
                            "WLOG_FILEAPPENDER_OUTPUT_FILE_PATH=/mnt/kestry/log"}) {
    const std::string_view text(entry);
    // getenv needs a terminated string, which a view cut at "=" is not, hence the copy. A variable
    // set to empty text counts as present and suppresses the default.
    const std::string name(text.substr(0, text.find('=')));
    if (std::getenv(name.c_str()) == nullptr) entries.emplace_back(text);
  }
  return entries;
}

std::string PulseAudioCommand() {
  return "/usr/bin/sleep 1 && "
         "/usr/bin/pulseaudio "
         "--exit-idle-time=-1 "
         "--log-target=stderr "
         "--log-level=4 "
         "--daemonize=no "
         "--load='module-native-protocol-unix socket=/tmp/pulse_socket auth-anonymous=1 "
         "auth-cookie-enabled=0' "
         "--load='module-simple-protocol-tcp source=0 rate=" +
         GetEnvString("PULSE_SAMPLE_RATE", "44100") + " format=s16le channels=2 port=4714 record=true' ";
}

RestartSetting ParseRestartSetting(std::string_view text) {
  RestartSetting setting;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view name = text.substr(0, comma);
    // Without a comma the whole rest is consumed; npos + 1 would wrap to 0, remove nothing and
    // loop forever.
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    name.remove_prefix(std::min(name.find_first_not_of(" \t"), name.size()));
    // For "orca " the last non-blank is at 3, so 5 - 4 = 1 byte goes. An all-blank name is already
    // empty here: npos + 1 wraps to 0 and nothing more is removed.
    name.remove_suffix(name.size() - std::min(name.find_last_not_of(" \t") + 1, name.size()));
    if (name.empty()) continue;
    if (name == "all") {
      setting.services.insert(std::begin(c_restartableServices), std::end(c_restartableServices));
    } else if (std::find(std::begin(c_restartableServices), std::end(c_restartableServices), name) !=
               std::end(c_restartableServices)) {
      setting.services.emplace(name);
    } else {
      setting.unknown.emplace_back(name);
    }
  }
  return setting;
}

void LaunchDesktopServices(ProcessMonitor& monitor, std::string loggerScopes) {
  monitor.LaunchProcessSetEnv(ThroughShell("dbus-launch"), {}, {});
  const RestartSetting restart = ParseRestartSetting(GetEnvString("KSTR_RESTART_SERVICES", ""));
  for (const std::string& name : restart.unknown) {
    LOG_PRINT(4, "KSTR_RESTART_SERVICES names no desktop program \"%s\"; it is ignored", name.c_str());
  }
  const auto keepRunning = [&monitor, &restart](const char* name, int pid) {
    if (restart.services.contains(name)) monitor.RestartWhenEnded(pid, name);
  };
  // The launch is an argument of keepRunning, so it happens whether or not the program is to be
  // restarted.
  keepRunning("weston", monitor.LaunchProcess(ThroughShell(WestonCommand(std::move(loggerScopes))), {},
                                              WestonLoggingEntries()));
  keepRunning("cupsd", monitor.LaunchProcessAsUser("root", ThroughShell(c_cupsCommand), {}, {}));
  keepRunning("pulseaudio", monitor.LaunchProcess(ThroughShell(PulseAudioCommand()), {}, {"TMPDIR=/tmp"}));
  keepRunning("orca", monitor.LaunchProcess(ThroughShell(c_orcaCommand), {}, {"TMPDIR=/tmp"}));
}

}  // namespace kestrymgr
