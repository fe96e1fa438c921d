#pragma once

#include <optional>
#include <string_view>
#include <vector>

// The processes that a stop of the desktop signals, and the signalling itself.
//
// As the first process of a pid namespace (a container's init) the supervisor owns the namespace:
// every other process in it belongs to the desktop, also those that left the supervisor's process
// group or session (the session bus daemon, commands of the shell-command service and what they
// left running), and one kill(-1) reaches all of them at once. They all descend from it, and a
// process whose parent ends becomes its child, so its own wait sees every one of them end.
//
// Elsewhere the namespace is shared with whoever started the supervisor. The launches stay in the
// supervisor's process group, and so do the programs that their shells start; but a signal to the
// group would reach the supervisor too (a SIGKILL must not), and the group may be its starter's.
// So the processes are looked up in /proc and signalled one by one: every descendant of the
// supervisor, in any group (a shell command still running is one), and, when the supervisor leads
// its process group, every other member of it, also one whose parent has ended and which was
// adopted elsewhere. When it does not lead the group (it was started into its starter's), only
// the members that descend from it: the others are its starter's. The supervisor is a child
// subreaper from its start, so a process whose parent ends (a daemon that made a session of its
// own, a background job of a shell command) becomes its child and stays among its descendants.
namespace kestrymgr {

struct ProcessEntry {
  int pid;
  int parent;
  int group;
  bool ended;  // a zombie: it runs no more, and no signal changes that
};

// The process that one /proc/<pid>/stat text describes; nothing when the text is not one.
std::optional<ProcessEntry> ParseProcessStat(std::string_view stat);

// The pids, ascending, among `processes` (a snapshot of the namespace) that a stop signals when
// the supervisor is `self`, which itself is never among them, nor are processes that have ended.
std::vector<int> DesktopProcesses(const std::vector<ProcessEntry>& processes, const ProcessEntry& self);

// Sends `signal` to every process of the desktop but the caller; failures are logged.
void SignalDesktop(int signal);

// Whether a process of the desktop but the caller still runs.
bool DesktopProcessesRemain();

// The pids of the desktop's processes that still run, ascending, but the caller.
std::vector<int> DesktopProcessesLeft();

}  // namespace kestrymgr
