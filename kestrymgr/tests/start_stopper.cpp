// Usage: start_stopper SUPERVISOR-PID RECORD-FOLDER
//
// Traces the supervisor from a process of its own, as the scenario tests' stand-in for a session
// user quick enough to catch a child in the middle of its start. Each child that the supervisor
// starts is let go at once, until the file "arm" is in the record folder: the next child is
// followed to the end of its setuid, where a process of the session user's (uid 1500) sends it
// SIGSTOP, and let go; it stops there, between its account switch and its exec, and the tracer
// notes its pid in "held" and lets the supervisor go. Signals to the supervisor are passed on
// meanwhile.
//
// It is a program of this machine's own architecture in every build, a cross build's too: it
// follows the calls that reach the kernel, which for a supervisor run by qemu-user are the
// emulator's, made in the machine's convention; and a program under qemu-user cannot trace at
// all (the emulator implements no ptrace).

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The process that `pid` is a thread of, from its status file; 0 when it is gone.
pid_t ThreadGroupOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + 5));
  }
  return 0;
}

[[noreturn]] void Trace(pid_t supervisor, const std::string& records) {
  const long options = PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_TRACESYSGOOD;
  if (ptrace(PTRACE_SEIZE, supervisor, nullptr, options) != 0) {
    std::perror("start_stopper: ptrace(PTRACE_SEIZE)");
    _exit(2);
  }
  pid_t held = 0;
  bool inSetuid = false;
  bool stopped = false;  // the held child has been stopped and let go
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, __WALL);
    if (pid < 0) _exit(0);
    if (!WIFSTOPPED(status)) {
      if (pid == supervisor) _exit(0);
      if (pid == held) held = 0;  // it ended before its setuid: the next child is taken
      continue;
    }
    const int event = status >> 16;
    const int signal = WSTOPSIG(status);
    if (pid == supervisor) {
      // Signal-delivery stops pass the signal on; event stops (its forks) pass nothing. Once the
      // child is held the supervisor is let go, at its next stop: a process that is traced to its
      // end cannot look at itself the way some runtimes do at exit (a leak checker).
      const int passed = event == 0 ? signal : 0;
      if (stopped) {
        ptrace(PTRACE_DETACH, pid, nullptr, passed);
        _exit(0);
      }
      ptrace(PTRACE_CONT, pid, nullptr, passed);
      continue;
    }
    // A child process, not a new thread of the supervisor's own, which never switches accounts.
    if (held == 0 && event == PTRACE_EVENT_STOP && access((records + "/arm").c_str(), F_OK) == 0 &&
        ThreadGroupOf(pid) != supervisor)
      held = pid;
    if (pid != held) {
      ptrace(PTRACE_DETACH, pid, nullptr, 0);
      continue;
    }
    __ptrace_syscall_info info{};
    if (signal == (SIGTRAP | 0x80) && ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0) {
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY &&
          (info.entry.nr == SYS_execve || info.entry.nr == SYS_execveat)) {
        // A child that keeps its account (one of root's) reached its exec: the next child is taken.
        ptrace(PTRACE_DETACH, pid, nullptr, 0);
        held = 0;
        continue;
      }
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        inSetuid = info.entry.nr == SYS_setuid;
      } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && inSetuid) {
        const pid_t user = fork();
        if (user == 0) {
          if (setuid(1500) != 0) _exit(1);
          _exit(kill(held, SIGSTOP) == 0 ? 0 : 1);
        }
        int userStatus = 0;
        waitpid(user, &userStatus, __WALL);
        ptrace(PTRACE_DETACH, pid, nullptr, 0);
        std::ofstream(records + "/held") << held;
        stopped = true;
        ptrace(PTRACE_INTERRUPT, supervisor, nullptr, 0);
        continue;
      }
    }
    ptrace(PTRACE_SYSCALL, pid, nullptr, signal == (SIGTRAP | 0x80) || event != 0 ? 0 : signal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SUPERVISOR-PID RECORD-FOLDER\n", argv[0]);
    return 2;
  }
  Trace(static_cast<pid_t>(std::atol(argv[1])), argv[2]);
}
