#include "start_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrymgr {

namespace {

// How often the watch looks while starts are made, and how long after the last one it goes on
// looking before its thread ends (the next start makes another): a burst of starts makes one
// thread, and an idle supervisor has none.
constexpr std::chrono::milliseconds c_lookEvery{50};
constexpr std::chrono::seconds c_stayAwhile{2};

struct Watch {
  std::mutex mutex;
  std::condition_variable stopped;          // never notified: a wait on it is a pause
  std::vector<WatchedStart::Slot*> starts;  // guarded by mutex
  bool running = false;                     // guarded by mutex
};

// Never destroyed: its thread waits on it for as long as the process lives, exit included.
Watch& TheWatch() {
  static Watch& watch = *new Watch;
  return watch;
}

// Reads the start of the /proc file that `format` names with `number` into `text`, terminated.
bool ReadProcFile(const char* format, long number, char (&text)[512]) {
  char path[64];
  std::snprintf(path, sizeof path, format, number);
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  const ssize_t length = read(file, text, sizeof text - 1);
  close(file);
  if (length <= 0) return false;
  text[length] = '\0';
  return true;
}

// The state letter of the process behind `pidfd` ('T' stopped, 't' stopped while traced), or 0.
char StateOf(int pidfd) {
  char text[512];
  if (!ReadProcFile("/proc/self/fdinfo/%ld", pidfd, text)) return 0;
  const char* pid = std::strstr(text, "\nPid:");
  if (pid == nullptr || !ReadProcFile("/proc/%ld/stat", std::strtol(pid + 5, nullptr, 10), text)) return 0;
  // "pid (name) S ...": the name may hold anything, so the state follows its last parenthesis.
  const char* nameEnd = std::strrchr(text, ')');
  return nameEnd != nullptr && nameEnd[1] == ' ' ? nameEnd[2] : 0;
}

void Look(Watch& watch) {
  const auto now = std::chrono::steady_clock::now();
  for (WatchedStart::Slot* start : watch.starts) {
    const int pidfd = start->pidfd.load(std::memory_order_acquire);
    if (pidfd < 0) continue;
    const char state = StateOf(pidfd);
    if (state == 'T' || state == 't' || now - start->began >= c_startDeadline) {
      syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    }
  }
}

void WatchStarts(Watch& watch) {
  std::unique_lock lock(watch.mutex);
  auto lastStart = std::chrono::steady_clock::now();
  while (!watch.starts.empty() || std::chrono::steady_clock::now() - lastStart < c_stayAwhile) {
    watch.stopped.wait_for(lock, c_lookEvery);
    if (!watch.starts.empty()) lastStart = std::chrono::steady_clock::now();
    Look(watch);
  }
  watch.running = false;
}

}  // namespace

WatchedStart::WatchedStart() {
  static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
                "the kernel writes the pidfd where the watch reads it atomically");
  Watch& watch = TheWatch();
  const std::lock_guard lock(watch.mutex);
  if (!watch.running) {
    // Signals stay with the threads that take them today: this one blocks them all.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      std::thread(WatchStarts, std::ref(watch)).detach();
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    watch.running = true;
  }
  watch.starts.push_back(&m_slot);
}

WatchedStart::~WatchedStart() {
  Watch& watch = TheWatch();
  {
    const std::lock_guard lock(watch.mutex);
    watch.starts.erase(std::find(watch.starts.begin(), watch.starts.end(), &m_slot));
  }
  if (const int pidfd = m_slot.pidfd.load(); pidfd >= 0) close(pidfd);
}

int* WatchedStart::PidfdSlot() { return reinterpret_cast<int*>(&m_slot.pidfd); }

}  // namespace kestrymgr
