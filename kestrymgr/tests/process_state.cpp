#include "process_state.h"

#include <dirent.h>
#include <sys/wait.h>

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

std::size_t ThreadCount() { return Entries("/proc/self/task").size(); }

bool HasZombie() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

}  // namespace kestry::testing
