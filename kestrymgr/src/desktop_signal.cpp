#include "desktop_signal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "log_print.h"

namespace kestrymgr {
namespace {

bool ParseNumber(std::string_view text, int& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

// The stat line of process `pid`; empty once the process has gone, which a read can find out
// half-way (ESRCH).
std::string ReadStat(const char* pid) {
  const int fd = open((std::string("/proc/") + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char line[512];  // the fields up to the group come first, after a name of at most 16 bytes
  const ssize_t count = read(fd, line, sizeof line);
  close(fd);
  return count > 0 ? std::string(line, static_cast<size_t>(count)) : std::string();
}

// Every process that /proc shows now; processes that end while it is read are left out. Nothing
// when /proc shows another pid namespace than the caller's: its numbers would name strangers.
std::vector<ProcessEntry> ReadProcesses() {
  std::vector<ProcessEntry> processes;
  char self[32] = {};
  if (readlink("/proc/self", self, sizeof self - 1) < 0 || std::to_string(getpid()) != self) {
    LOG_PRINT(4, "/proc is not this pid namespace's: the desktop's processes cannot be found");
    return processes;
  }
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    LOG_PRINT(4, "cannot read /proc: %s", std::strerror(errno));
    return processes;
  }
  while (const dirent* entry = readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    if (const std::optional<ProcessEntry> process = ParseProcessStat(ReadStat(entry->d_name))) {
      processes.push_back(*process);
    }
  }
  closedir(proc);
  return processes;
}

ProcessEntry Self() { return {getpid(), getppid(), getpgrp(), false}; }

void Signal(int pid, int signal) {
  if (kill(pid, signal) < 0 && errno != ESRCH) {
    LOG_PRINT(4, "kill(%d, %d) failed: %s", pid, signal, std::strerror(errno));
  }
}

}  // namespace

std::optional<ProcessEntry> ParseProcessStat(std::string_view stat) {
  // "<pid> (<name>) <state> <parent> <group> ...": the name may hold anything, brackets and
  // blanks too, so the fields after it are found from its last closing bracket.
  const size_t open = stat.find(" (");
  const size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcessEntry process{};
  if (!ParseNumber(stat.substr(0, open), process.pid)) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  std::string_view fields[3];  // state, parent, group
  for (std::string_view& field : fields) {
    if (!rest.starts_with(' ')) return std::nullopt;
    rest.remove_prefix(1);
    field = rest.substr(0, rest.find(' '));
    rest.remove_prefix(field.size());
  }
  if (fields[0].size() != 1 || !ParseNumber(fields[1], process.parent) ||
      !ParseNumber(fields[2], process.group)) {
    return std::nullopt;
  }
  process.ended = fields[0] == "Z" || fields[0] == "X";
  return process;
}

std::vector<int> DesktopProcesses(const std::vector<ProcessEntry>& processes, const ProcessEntry& self) {
  std::multimap<int, int> children;  // by parent
  std::set<int> ended;
  for (const ProcessEntry& process : processes) {
    children.emplace(process.parent, process.pid);
    if (process.ended) ended.insert(process.pid);
  }
  std::set<int> chosen;
  std::vector<int> pending{self.pid};
  while (!pending.empty()) {
    const int parent = pending.back();
    pending.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto child = first; child != last; ++child) {
      if (chosen.insert(child->second).second) pending.push_back(child->second);
    }
  }
  if (self.group == self.pid) {
    for (const ProcessEntry& process : processes) {
      if (process.group == self.group) chosen.insert(process.pid);
    }
  }
  chosen.erase(self.pid);
  std::vector<int> pids;
  std::set_difference(chosen.begin(), chosen.end(), ended.begin(), ended.end(), std::back_inserter(pids));
  return pids;
}

void SignalDesktop(int signal) {
  if (getpid() == 1) {
    // Every process of the namespace but this one; none left is no failure.
    Signal(-1, signal);
    return;
  }
  for (const int pid : DesktopProcesses(ReadProcesses(), Self())) Signal(pid, signal);
}

bool DesktopProcessesRemain() {
  if (getpid() == 1) return kill(-1, 0) == 0;
  return !DesktopProcessesLeft().empty();
}

std::vector<int> DesktopProcessesLeft() {
  const std::vector<ProcessEntry> processes = ReadProcesses();
  if (getpid() != 1) return DesktopProcesses(processes, Self());
  // Every other process of the namespace is the desktop's.
  std::vector<int> pids;
  for (const ProcessEntry& process : processes) {
    if (process.pid != 1 && !process.ended) pids.push_back(process.pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace kestrymgr
