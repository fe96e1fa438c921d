#include "start_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace kestrymgr {
namespace {

using Clock = std::chrono::steady_clock;

// Hands the watch a start's pidfd, as the clone does: the kernel's write is atomic for the watch.
void GivePidfd(WatchedStart& start, pid_t child) {
  std::atomic_ref<int>(*start.PidfdSlot()).store(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
}

// A child that sleeps, as a start would hang; stopped when asked, as its account could stop it.
pid_t SleepingChild(bool stopped) {
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  if (stopped) kill(child, SIGSTOP);
  return child;
}

// The child's end: the signal that ended it, and how long after `since`.
std::pair<int, Clock::duration> EndOf(pid_t child, Clock::time_point since) {
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFSIGNALED(status) ? WTERMSIG(status) : 0, Clock::now() - since};
}

// A start whose child the watch must end: stopped, at its next look; running, at the deadline.
TEST(StartWatchTest, EndsAStartThatIsStoppedOrOverdue) {
  struct Case {
    bool stopped;
    Clock::duration notBefore;
    Clock::duration within;
  };
  // The upper bounds leave a busy machine its time: the watch looks many times a second, and a
  // stopped child is ended well before the deadline that would end any start.
  for (const Case& c : {Case{true, Clock::duration::zero(), c_startDeadline},
                        Case{false, c_startDeadline, c_startDeadline + std::chrono::seconds(5)}}) {
    SCOPED_TRACE(c.stopped ? "stopped" : "running");
    const pid_t child = SleepingChild(c.stopped);
    const Clock::time_point began = Clock::now();
    WatchedStart start;
    GivePidfd(start, child);
    ASSERT_GE(std::atomic_ref<int>(*start.PidfdSlot()).load(), 0);
    const auto [signal, after] = EndOf(child, began);
    EXPECT_EQ(signal, SIGKILL);
    EXPECT_GE(after, c.notBefore);
    EXPECT_LT(after, c.within);
  }
}

// Once the start is over, its child is no longer the watch's: a stop afterwards is left alone.
TEST(StartWatchTest, LeavesAChildAloneOnceItsStartIsOver) {
  const pid_t child = SleepingChild(false);
  {
    WatchedStart start;
    GivePidfd(start, child);
  }
  kill(child, SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  // Several of the watch's looks: a child it still watched would be ended meanwhile.
  usleep(300 * 1000);
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the child was ended";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace kestrymgr
