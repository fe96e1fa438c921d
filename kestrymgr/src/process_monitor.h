#pragma once

#include <pwd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "account_record.h"
#include "restart_backoff.h"

// The supervisor's launcher and reaper of child processes. It launches programs as its session
// user or as a named account, optionally keeping capabilities and with extra environment entries,
// records the children it launches, and in Run() reaps every child of the supervisor's process
// group and reports how each tracked one ended. It starts again only the programs it was asked to
// keep running, and ends the whole desktop in Shutdown() when a stop signal has ended Run().
//
// Main thread only: the process table has no lock. The child of a launch never returns into the
// caller's code: it either executes the program or ends with status 1 after logging why.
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

  // Looks the session account up; throws wil::ResultException(ENOENT) when there is none.
  explicit ProcessMonitor(const char* userName);
  ProcessMonitor(const ProcessMonitor&) = delete;
  ProcessMonitor& operator=(const ProcessMonitor&) = delete;

  // The session account's record, valid as long as the monitor lives.
  const passwd& GetUserInfo() const { return m_user.Get(); }

  // Runs args[0] as the session user and records the child; the lists move into the record.
  // Returns the child's process id. Throws wil::ResultException when fork fails.
  int LaunchProcess(std::vector<std::string>&& args, std::vector<int>&& caps,
                    std::vector<std::string>&& envs);

  // As LaunchProcess, but the child looks up and becomes the account `user`. An unknown account
  // fails the child (status 1); a home directory it cannot enter is logged and the child stays in
  // the supervisor's working directory.
  int LaunchProcessAsUser(const char* user, std::vector<std::string>&& args, std::vector<int>&& caps,
                          std::vector<std::string>&& envs);

  // Runs args[0] as the session user with its standard output and error in a pipe, reads that to
  // its end and sets every NAME=value line of it in this process's environment. Returns the
  // child's process id once every writer has closed the pipe. The child is not recorded (Run()
  // reports it as untracked). Throws wil::ResultException when pipe or fork fails.
  int LaunchProcessSetEnv(std::vector<std::string>&& args, std::vector<int>&& caps,
                          std::vector<std::string>&& envs);

  // Keeps the tracked child `pid` running: whenever it ends, Run() starts it again with the same
  // command, account and extra environment after the back-off of RestartBackoff, and logs that;
  // once it has ended too often it stays ended, with one error record that calls it `name`. A pid
  // that is not tracked is ignored.
  void RestartWhenEnded(int pid, std::string name);

  // Reaps children of the process group, logging how each tracked child ended and dropping its
  // record, and starts the kept programs again when their time comes. Ends when waiting fails
  // (normally: no child left and none to start, ECHILD) and returns -1 with errno set to the code
  // of that failure; or when SIGTERM or SIGINT arrives (also before the call) and returns 0,
  // leaving every child running for Shutdown().
  int Run();

  // Ends the desktop: starts nothing again, sends SIGTERM to every process of the desktop (see
  // desktop_signal.h) and SIGKILL to those still running c_stopGrace later, and reaps and
  // reports every child until none is left. Returns 0, or -1 with errno set when waiting fails
  // otherwise. It collects every child of the process: call it only once no other thread forks or
  // waits for children.
  int Shutdown();

  // Test access to the process table.
  const std::map<int, ProcessInfo>& GetProcesses() const { return m_processes; }

 private:
  struct Pipe {
    int readFd;
    int writeFd;
  };
  // The forked child's side of a launch that TrySpawn could not make: becomes `user` (the monitor's own user
  // when null), sends its output into `output` when given, and executes args[0]; ends with status 1 on any
  // failure.
  [[noreturn]] void RunChild(const char* user, const Pipe* output, const std::vector<std::string>& args,
                             const std::vector<int>& caps,
                             const std::vector<std::string>& envs) const noexcept;
  // The quick start of child_spawn.h, when the build can run it, the launch names no capabilities
  // and its account exists. Returns the child's pid, or -1 when the launch must be made by
  // RunChild after a fork (which reports what failed).
  int TrySpawn(const char* user, const Pipe* output, const std::vector<std::string>& args,
               const std::vector<int>& caps, const std::vector<std::string>& envs) const;
  // TrySpawn, else a fork and RunChild. Throws wil::ResultException when fork fails.
  int Start(const char* user, const Pipe* output, const std::vector<std::string>& args,
            const std::vector<int>& caps, const std::vector<std::string>& envs) const;
  void Record(int pid, const char* user, std::vector<std::string>&& args, std::vector<int>&& caps,
              std::vector<std::string>&& envs);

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

  // Collects, without waiting, every ended child that `waitFor` (waitpid's pid argument) names
  // and reports it. Returns false once no such child is left; throws on other failures.
  bool CollectEnded(int waitFor);
  // Reports how the child `pid` ended and drops its record; a kept program is set to start again.
  void Report(int pid, int status);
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
};

}  // namespace kestrymgr
