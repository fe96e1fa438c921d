#pragma once

#include <pthread.h>
#include <pwd.h>

#include <vector>

#include "account_record.h"

// Keeps the guest's log files in bounds: a thread of its own runs logrotate as the session user
// with the supervisor's configuration ("/mnt/kestry/logrotate.d/kestrymgr", state in
// "/mnt/kestry/logrotate.d/status"), once at start and then 300 seconds after each run ends.
//
// The owner (the supervisor's main thread) constructs, starts and stops the monitor; the rotation
// thread shares nothing mutable with it. The thread is cancelled by Stop and can only be
// cancelled where it waits (its sleep and its wait for logrotate): cancellation anywhere else
// could cut through a log record in flight.
namespace kestrymgr {

class LogMonitor {
 public:
  // Looks the account up; throws wil::ResultException(ENOENT) when there is none. Starts nothing.
  explicit LogMonitor(const char* userName);
  // Stops, as Stop does.
  ~LogMonitor();
  LogMonitor(const LogMonitor&) = delete;
  LogMonitor& operator=(const LogMonitor&) = delete;

  const passwd& GetUserInfo() const { return m_user.Get(); }

  // Checks that logrotate is executable and that the log directory and the configuration exist,
  // then starts the rotation thread. Returns 0, or -1 with errno set after logging the failure
  // and stopping. Must not be called while a thread is held.
  int Start();

  // Cancels and joins the rotation thread when there is one; logs that monitoring stopped in
  // every case. A logrotate still running is left to run.
  void Stop();

  // One rotation: runs logrotate and logs its success. Failures are logged, never thrown.
  void HandleLogRotate();

  // Runs list[0] (searched along PATH without a slash) with the arguments `list`, which ends with
  // a null entry, as the session user in its home directory and in a process group of its own,
  // and waits for it. True only when it exited with code 0. Logs the outcome.
  bool ExecuteShellCommand(std::vector<const char*>&& list);

 private:
  static void* LogMonitorThread(void* self);
  // The rotation thread's loop: a rotation, then 300 seconds of sleep, until cancelled.
  [[noreturn]] void RotateUntilCancelled();

  // The logrotate of the run in hand: started, waited for and ended by the rotation thread, and
  // by Stop once that thread has been joined.
  struct Run {
    int pid = -1;      // -1 once collected
    int reports = -1;  // its start's report pipe
    int pidfd = -1;
  };
  void StartRun(std::vector<const char*>& list);
  // Collects the run's child once it has ended. Cancellable.
  int WaitForRun();
  // Logs what the run's start reported and closes its descriptors.
  void EndRun();

  pthread_t m_logMonitorThread = 0;  // owner only; 0 when there is no thread
  AccountRecord m_user;
  std::vector<gid_t> m_groups;  // m_user's supplementary groups
  Run m_run;
};

}  // namespace kestrymgr
