#pragma once

#include <atomic>
#include <chrono>

// A quick start (child_spawn.cpp) holds the thread that makes it until the child has executed its
// program or ended. Between its switch to another account and its exec, the child belongs to that
// account, which may stop it: the thread would then wait for as long as the account likes. The
// watch ends such a child. A thread of its own, while starts are being made, looks at every start
// in progress many times a second and sends SIGKILL through the start's pidfd to a child that is
// stopped, or that has not reached its exec within c_startDeadline (a start is a handful of
// system calls).
namespace kestrymgr {

inline constexpr std::chrono::seconds c_startDeadline{2};

// One start in progress, watched for as long as the object lives.
class WatchedStart {
 public:
  // Starts the watch's thread when it is not running yet. Throws std::system_error when it
  // cannot be started (the caller then starts the child the forked way, which it never waits on).
  WatchedStart();
  // The start is over: nothing is sent to its child any more, and the pidfd is closed.
  ~WatchedStart();
  WatchedStart(const WatchedStart&) = delete;
  WatchedStart& operator=(const WatchedStart&) = delete;

  // Where the clone writes the child's pidfd (CLONE_PIDFD), before the child runs; the watch
  // reads it from there.
  int* PidfdSlot();

  // What the watch reads of a start.
  struct Slot {
    std::atomic<int> pidfd{-1};
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  };

 private:
  Slot m_slot;
};

}  // namespace kestrymgr
