#pragma once

#include <pthread.h>
#include <pwd.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

// Runs one shell command per connection on a Unix stream socket, as a fixed account, and streams
// the command's merged standard output and error back until both the output and the command have
// ended. The protocol has no framing: the client sends the command text (read with one receive of
// at most 4095 bytes; trailing newlines and carriage returns dropped), then only reads; the end of
// the stream is the end of the reply. The exit status is only logged.
//
// Two threads use a service: its owner (construct, Start, Stop, destroy) and the service thread,
// which serves connections strictly one after another and forks one child per command. They share
// only m_stopping and m_listenFd, both atomic. Nothing is thrown; every failure is logged.
namespace kestrymgr {

class ShellService {
 public:
  // How long a client may take none of its command's output before it is dropped: the service
  // serves one client at a time, and one that stops reading must not hold it from the others.
  static constexpr int c_stalledClientMillis = 10000;
  // How long the command of a client that has gone has to end after SIGTERM.
  static constexpr int c_hangUpGraceMillis = 2000;

  // Copies the path and, when `account` is not null, the account's name, ids, groups and home
  // directory (commands run as root in "/" without one). The path must be shorter than 108 bytes.
  ShellService(const char* socketPath, const passwd* account,
               int stalledClientMillis = c_stalledClientMillis);
  ~ShellService();
  ShellService(const ShellService&) = delete;
  ShellService& operator=(const ShellService&) = delete;

  // Binds and listens on the socket (mode 0777, any file at the path replaced) and starts the
  // service thread. A failure is logged and leaves the service without socket and thread. Call
  // it once per Stop.
  void Start();

  // Ends the connection in hand and the service thread, then removes the socket file. Returns
  // within one wait period of the service thread. Safe without Start and more than once.
  void Stop();

 private:
  // HungUp: the client of the command in hand has closed its connection.
  enum class Wait { Ready, TimedOut, Stopped, Failed, HungUp };

  static void* RunThread(void* self);
  void Run();
  void HandleConnection(int fd);
  // Sends the command's output to the client until the output ends (Ready), the client has gone
  // (HungUp, or Failed when a send failed or it was dropped), or a stop was requested (Stopped).
  Wait RelayOutput(int outputFd, int clientFd);
  // Ready once every byte is sent; Stopped, or Failed when the client has gone or took nothing
  // for m_stalledClientMillis (it is then dropped, with a record).
  Wait SendAll(int fd, const char* data, size_t size);
  // Waits up to `timeoutMillis` (-1: no limit) for `events` on `fd`, in passes of one wait
  // period, and wakes early when Stop shuts the listening socket down or m_clientFd hangs up.
  Wait WaitFor(int fd, short events, int timeoutMillis);
  // Collects the command `pid` (a claimed child) once it has ended, waiting up to
  // `timeoutMillis` in the same way. Ready with its wait status in `status`; TimedOut, Stopped or
  // HungUp when that came first (the command still runs).
  Wait WaitForExit(pid_t pid, int& status, int timeoutMillis);
  // Ends the command `pid` of a client that has gone: SIGTERM to its process group, SIGKILL
  // to what is left of the group c_hangUpGraceMillis later. Ready with its wait status in
  // `status`, or Stopped.
  Wait EndCommand(pid_t pid, int& status);
  // Waits until no process of the process group `group` is left, or `deadline` has passed;
  // false when a stop was requested first.
  bool WaitForGroupToEnd(pid_t group, std::chrono::steady_clock::time_point deadline);

  std::string m_socketPath;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
  std::string m_userName;
  std::vector<gid_t> m_groups;  // the account's supplementary groups, looked up at construction
  std::string m_homeDir;
  int m_stalledClientMillis;        // see c_stalledClientMillis; shorter in tests
  std::atomic<int> m_listenFd{-1};  // written by the owner, read by the service thread
  int m_clientFd = -1;              // service thread only: the client whose command runs
  pthread_t m_thread = 0;           // owner only; 0 when there is no thread
  std::atomic<bool> m_stopping{false};
};

}  // namespace kestrymgr
