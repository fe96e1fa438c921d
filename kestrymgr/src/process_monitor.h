#pragma once

#include <pwd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "account_record.h"
#include "child_spawn.h"
#include "restart_backoff.h"

// The supervisor's launcher and reaper of child processes. It launches programs as its session
// user or as a named account, optionally keeping capabilities and with extra environment entries,
// records the children it launches, and in Run() reaps every child of the process (orphans it
// adopted too) and reports how each tracked one ended; the end of a child that another part of the
// supervisor waits for is handed to that part (claimed_children.h). It starts again only the
// programs it was asked to keep running, and ends the whole desktop in Shutdown() when a stop
// signal has ended Run().
//
// Main thread only: the process table has no lock. A launch never waits on its child (see
// child_spawn.h): the child either executes the program or reports the step that failed, which
// the loop logs once as a launch failure, never as the program's exit.
namespace kestrymgr {

class ProcessMonitor {
 public:
  // The record of one tracked child. Members are destroyed in reverse order: envs, caps, args.
  struct ProcessInfo {
    std::vector<std::string> args;  // the argument list; the first element names the program
    std::vector<int> caps;          // capabilities the child keeps after the change of account
    std::vector<std::string> envs;  // extra NAME=value entries after the inherited environment
    std::string user;               // the account LaunchProcessAsUser named; empty: the monitor's

    // How reports name the child: every argument followed by one space.
    std::string CommandLine() const;
  };

  // How long the desktop's processes have after SIGTERM before they get SIGKILL.
  static constexpr std::chrono::seconds c_stopGrace{10};
  // How long a stop waits for the desktop's processes after the SIGKILL.
  static constexpr std::chrono::seconds c_killWait{5};

  // Looks the session account up; throws wil::ResultException(ENOENT) when there is none.
  explicit ProcessMonitor(const char* userName);
  ProcessMonitor(const ProcessMonitor&) = delete;
  ProcessMonitor& operator=(const ProcessMonitor&) = delete;

  // The session account's record, valid as long as the monitor lives.
  const passwd& GetUserInfo() const { return m_user.Get(); }

  // Runs args[0] as the session user and records the child; the lists move into the record.
  // Returns the child's process id. Throws wil::ResultException when no child could be made
  // (pipe or fork fails, or the capabilities cannot be prepared).
  int LaunchProcess(std::vector<std::string>&& args, std::vector<int>&& caps,
                    std::vector<std::string>&& envs);

  // As LaunchProcess, but the child becomes the account `user`. An unknown account fails the
  // launch (reported as for a failed exec); a home directory the child cannot enter is logged and
  // the child stays in the supervisor's working directory.
  int LaunchProcessAsUser(const char* user, std::vector<std::string>&& args, std::vector<int>&& caps,
                          std::vector<std::string>&& envs);

  // Runs args[0] as the session user with its standard output and error in a pipe, reads that to
  // its end and sets every NAME=value line of it in this process's environment. Returns the
  // child's process id once every writer has closed the pipe. The child is not recorded (Run()
  // reports it as untracked); a launch that failed is logged here. Throws wil::ResultException
  // when no child could be made.
  int LaunchProcessSetEnv(std::vector<std::string>&& args, std::vector<int>&& caps,
                          std::vector<std::string>&& envs);

  // Keeps the tracked child `pid` running: whenever it ends, Run() starts it again with the same
  // command, account and extra environment after the back-off of RestartBackoff, and logs that;
  // once it has ended too often it stays ended, with one error record that calls it `name`. So
  // does a program that could not be started, or whose shell could not run its command (status
  // 126 or 127): starting it again would fail the same way. A pid that is not tracked is ignored.
  void RestartWhenEnded(int pid, std::string name);

  // Reaps every child of the process, logging how each tracked child ended and dropping its
  // record, and starts the kept programs again when their time comes. Ends once no child that the
  // monitor launched is left and none is to start (children it adopted do not count) and returns
  // -1 with errno ECHILD, or -1 with errno set when waiting fails otherwise; or when SIGTERM or
  // SIGINT arrives (also before the call) and returns 0, leaving every child running for
  // Shutdown().
  int Run();

  // Ends the desktop: starts nothing again, sends SIGTERM to every process of the desktop (see
  // desktop_signal.h) and SIGKILL to those still running c_stopGrace later, and reaps and
  // reports every child until none is left, giving up c_killWait after the SIGKILL with a record
  // of what is left (a process stuck in the kernel outlives any signal). Returns 0, or -1 with
  // errno set when waiting fails otherwise. Call it once the guest services have stopped.
  int Shutdown();

  // Test access to the process table.
  const std::map<int, ProcessInfo>& GetProcesses() const { return m_processes; }

 private:
  // Starts args[0] as `user` (the monitor's own user when null), its output into `outputFd` when
  // given, and enters the child in m_launches. Throws wil::ResultException when no child could be
  // made.
  int Start(const char* user, int outputFd, const std::vector<std::string>& args,
            const std::vector<int>& caps, const std::vector<std::string>& envs);
  void Record(int pid, const char* user, std::vector<std::string>&& args, std::vector<int>&& caps,
              std::vector<std::string>&& envs);

  // A child this monitor started, from its start until it is reaped.
  struct Launch {
    UniqueFd reports;                    // the child's start reports, until the pipe ends
    std::optional<SpawnReport> failure;  // the step that ended the start
    std::string dir;                     // where the child was to go, for a note that it could not
    bool mayNote = false;                // its start may note a home it could not enter: watched
    bool failureLogged = false;
  };
  // Reads what the child has reported so far: logs notes, keeps a failure.
  void ReadReports(Launch& launch);

  // A program to keep running, while it runs or waits to be started again.
  struct KeptProgram {
    std::string name;
    RestartBackoff backoff;
    SteadyTime startedAt;
  };
  struct PendingStart {
    SteadyTime due;
    std::chrono::seconds delay;
    KeptProgram program;
    ProcessInfo info;
  };

  // Collects, without waiting, every ended child of the process and reports it (or hands it to its
  // claimer). Returns false once no child is left; throws on other failures.
  bool CollectEnded();
  // Reports how the child `pid` ended and drops its record; a kept program is set to start again.
  void Report(int pid, int status);
  // Whether the kept program that ended with `status` would fail again at its next start.
  bool CannotStart(const std::optional<SpawnReport>& failure, int status) const;
  // Sleeps until a caught signal arrives, a launch's report comes or, when given, `until`.
  void WaitForEvents(std::optional<SteadyTime> until);
  // Sets the kept program that ended (or could not be started) now to start again, or gives it up.
  void ScheduleStart(KeptProgram&& program, ProcessInfo&& info);
  void StartDuePrograms();
  void StartAgain(PendingStart&& start);
  std::optional<SteadyTime> NextStart() const;

  std::map<int, ProcessInfo> m_processes;  // main thread only
  AccountRecord m_user;
  std::vector<gid_t> m_userGroups;            // m_user's supplementary groups
  std::map<int, KeptProgram> m_keptPrograms;  // by the pid of the running program; main thread only
  std::vector<PendingStart> m_pendingStarts;  // main thread only
  std::map<int, Launch> m_launches;           // by pid; main thread only
};

}  // namespace kestrymgr
