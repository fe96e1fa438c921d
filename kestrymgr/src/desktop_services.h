#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "process_monitor.h"

// The five programs of the guest desktop and how each is started: every one through
// "/usr/bin/sh -c <command>", without capabilities, in a fixed order. The commands that depend on
// settings read them from the supervisor's environment when they are built, so after the session
// bus variables have been imported.
namespace kestrymgr {

// Launches, in order: the session bus (its NAME=value output imported into this process's
// environment before anything else is built), Weston, CUPS as root, PulseAudio and Orca. The last
// four are recorded for supervision, and kept running when $KSTR_RESTART_SERVICES names them; a
// program that cannot run fails in its child only. Throws wil::ResultException when a child
// cannot be created.
void LaunchDesktopServices(ProcessMonitor& monitor, std::string loggerScopes);

// What $KSTR_RESTART_SERVICES asks: a comma-separated list of "weston", "cupsd", "pulseaudio" and
// "orca", or "all" for the four. Blanks around a name and empty entries are ignored; names that
// are none of these are handed back in `unknown`, in their order.
struct RestartSetting {
  std::set<std::string> services;
  std::vector<std::string> unknown;
};
RestartSetting ParseRestartSetting(std::string_view text);

// Weston with its RDP back end and Xwayland, the shell module of $WSL2_WESTON_SHELL_OVERRIDE
// (default "rdprail-shell"), the log of $KSTR_WESTON_LOG_PATH (default "android") and
// `loggerScopes`, to which the rail shell adds its own scope.
std::string WestonCommand(std::string loggerScopes);

// The RDP back end's logging settings, each only where the environment has none.
std::vector<std::string> WestonLoggingEntries();

// PulseAudio in the foreground, one second after its shell starts, on "/tmp/pulse_socket" and TCP
// port 4714 at the rate of $PULSE_SAMPLE_RATE (default "44100").
std::string PulseAudioCommand();

}  // namespace kestrymgr
