#include "process_state.h"

#include <dirent.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace kestry::testing {
namespace {

std::set<std::string> Entries(const char* dir) {
  std::set<std::string> names;
  DIR* listing = opendir(dir);
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) names.insert(entry->d_name);
  closedir(listing);
  names.erase(".");
  names.erase("..");
  return names;
}

}  // namespace

std::set<std::string> OpenDescriptors() { return Entries("/proc/self/fd"); }

std::size_t ThreadCount() {
  // ThreadSanitizer's runtime starts a thread of its own along with the process's first one: a
  // passing thread first makes every count include it.
  static const bool runtimeStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
  static_cast<void>(runtimeStarted);
  return Entries("/proc/self/task").size();
}

bool ThreadsSettleAt(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ThreadCount() > count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool HasZombie() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

}  // namespace kestry::testing
