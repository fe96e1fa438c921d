#pragma once

#include <pwd.h>

#include <map>
#include <string>
#include <vector>

#include "account_record.h"

// The supervisor's launcher and reaper of child processes. It launches programs as its session
// user or as a named account, optionally keeping capabilities and with extra environment entries,
// records the children it launches, and in Run() reaps every child of the supervisor's process
// group and reports how each tracked one ended. It restarts nothing.
//
// Main thread only: the process table has no lock. Every launch forks; the child never returns
// into the caller's code (it either executes the program or ends with status 1 after logging why).
namespace kestrymgr {

class ProcessMonitor {
 public:
  // The record of one tracked child. Members are destroyed in reverse order: envs, caps, args.
  struct ProcessInfo {
    std::vector<std::string> args;  // the argument list; the first element names the program
    std::vector<int> caps;          // capabilities the child keeps after the change of account
    std::vector<std::string> envs;  // extra NAME=value entries after the inherited environment
  };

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

  // Reaps children of the process group until waiting fails (normally: no child left, ECHILD),
  // logging how each tracked child ended and dropping its record. Returns -1 with errno set to
  // the code of the failure that ended the loop.
  int Run();

  // Test access to the process table.
  const std::map<int, ProcessInfo>& GetProcesses() const { return m_processes; }

 private:
  struct Pipe {
    int readFd;
    int writeFd;
  };
  // The forked child's side of every launch: becomes `user` (the monitor's own user when null),
  // sends its output into `output` when given, and executes args[0]; ends with status 1 on any
  // failure.
  [[noreturn]] void RunChild(const char* user, const Pipe* output, const std::vector<std::string>& args,
                             const std::vector<int>& caps,
                             const std::vector<std::string>& envs) const noexcept;
  void Record(int pid, std::vector<std::string>&& args, std::vector<int>&& caps,
              std::vector<std::string>&& envs);

  std::map<int, ProcessInfo> m_processes;  // main thread only
  AccountRecord m_user;
};

}  // namespace kestrymgr
