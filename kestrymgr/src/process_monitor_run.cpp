#include <sys/wait.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "log_print.h"
#include "process_monitor.h"
#include "wil.h"

namespace kestrymgr {
namespace {

// How a report names a child: every argument followed by one space.
std::string CommandLineOf(const std::vector<std::string>& args) {
  std::size_t length = 0;
  for (const std::string& arg : args) length += arg.size() + 1;
  std::string line;
  line.reserve(length);
  for (const std::string& arg : args) line.append(arg).push_back(' ');
  return line;
}

}  // namespace

int ProcessMonitor::Run() {
  try {
    for (;;) {
      int status = 0;
      int pid;
      // A signal caught by some handler must not end the supervision; only a real failure of
      // the wait (ECHILD once no child is left) does.
      do {
        pid = waitpid(0, &status, 0);
      } while (pid < 0 && errno == EINTR);
      THROW_LAST_ERROR_IF(pid <= 0);

      const auto found = m_processes.find(pid);
      if (found == m_processes.end()) {
        LOG_PRINT(5, "untracked pid %d exited with status 0x%x.", pid, static_cast<unsigned>(status));
        continue;
      }
      const std::vector<std::string>& args = found->second.args;
      if (!args.empty()) {
        const std::string command = CommandLineOf(args);
        if (WIFEXITED(status)) {
          LOG_PRINT(5, "pid %d exited with status %d, %s", pid, WEXITSTATUS(status), command.c_str());
        } else if (WIFSIGNALED(status)) {
          LOG_PRINT(5, "pid %d terminated with signal %d, %s", pid, WTERMSIG(status), command.c_str());
        } else {
          LOG_PRINT(4, "pid %d return unknown status %d, %s", pid, status, command.c_str());
        }
      }
      m_processes.erase(found);
    }
  } catch (...) {
    return wil::details::ReturnCaughtExceptionAsErrno();
  }
}

}  // namespace kestrymgr
