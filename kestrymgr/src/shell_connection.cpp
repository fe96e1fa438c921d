// One connection of the shell-command service: the request, the command's child, the relay of
// its output and the wait for its end.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/pidfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log_print.h"
#include "shell_service.h"

namespace kestrymgr {
namespace {

constexpr size_t c_bufferSize = 4096;
// Well-behaved clients send their command as soon as they are connected; a silent one may hold
// the next clients in the backlog for this long at most.
constexpr int c_requestTimeoutMillis = 5000;

// Removes every trailing newline and carriage return; returns the remaining length.
size_t TrimLineEnds(char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = '\0';
  return length;
}

// Makes `fd` the process's descriptor `target`, open across exec. When `fd` already is `target`
// (the supervisor was started with it closed), dup2 changes nothing and the close-on-exec flag of
// the pipe would stay: it is cleared instead.
bool MoveTo(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

}  // namespace

void ShellService::HandleConnection(int fd) {
  char buffer[c_bufferSize] = {};
  const Wait request = WaitFor(fd, POLLIN, c_requestTimeoutMillis);
  if (request == Wait::Stopped) return;
  if (request == Wait::TimedOut) {
    LOG_PRINT(5, "ShellService: no command within %d ms, fd=%d", c_requestTimeoutMillis, fd);
    return;
  }
  // Not waiting here: after a failed wait the receive reports the failure instead of blocking.
  ssize_t received;
  do {
    received = recv(fd, buffer, c_bufferSize - 1, MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  if (received <= 0) {
    LOG_PRINT(5, "ShellService: recv failed or EOF, fd=%d, n=%zd", fd, received);
    return;
  }
  if (TrimLineEnds(buffer) == 0) {
    LOG_PRINT(5, "ShellService: empty command, fd=%d", fd);
    return;
  }
  LOG_PRINT(5, "ShellService: executing as %s: %s", m_userName.c_str(), buffer);

  char reply[c_bufferSize];
  int output[2];
  // Close-on-exec, so that no other child forked meanwhile (by another thread of the supervisor)
  // holds the write end and delays the end of the output.
  if (pipe2(output, O_CLOEXEC) < 0) {
    const char* error = std::strerror(errno);
    LOG_PRINT(4, "ShellService: pipe failed: %s", error);
    SendAll(fd, reply, std::snprintf(reply, sizeof reply, "pipe failed: %s\n", error));
    return;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    const char* error = std::strerror(errno);
    LOG_PRINT(4, "ShellService: fork failed: %s", error);
    close(output[0]);
    close(output[1]);
    SendAll(fd, reply, std::snprintf(reply, sizeof reply, "fork failed: %s\n", error));
    return;
  }
  if (pid == 0) RunCommand(output[1], buffer);
  // The child sets its group itself as well; once it has run its program this fails (EACCES),
  // which is as it should be.
  static_cast<void>(setpgid(pid, pid));
  close(output[1]);
  // Read without blocking: the waits for output are the stop-aware ones of WaitFor.
  fcntl(output[0], F_SETFL, O_NONBLOCK);
  bool stopped = RelayOutput(output[0], fd);
  close(output[0]);
  // A command may close its output and run on: its end is awaited where a stop is seen too. Without
  // a process descriptor (an older kernel) the wait below blocks as it did.
  if (const int exited = pidfd_open(pid, 0); exited >= 0) {
    stopped = stopped || WaitFor(exited, POLLIN, -1) == Wait::Stopped;
    close(exited);
  }

  int status = 0;
  pid_t waited;
  do {
    // On a stop the command is not waited for: the supervisor leaves running children alone.
    waited = waitpid(pid, &status, stopped ? WNOHANG : 0);
  } while (waited < 0 && errno == EINTR);
  if (waited == 0) {
    LOG_PRINT(4, "ShellService: command still running at stop, pid=%d", pid);
  } else if (waited < 0) {
    LOG_PRINT(4, "ShellService: waitpid(%d) failed: %s", pid, std::strerror(errno));
  } else {
    LOG_PRINT(5, "ShellService: command completed, pid=%d, status=0x%x", pid, static_cast<unsigned>(status));
  }
}

bool ShellService::RelayOutput(int outputFd, int clientFd) {
  // Passed on as it arrives, byte for byte: a line in pieces when it is longer than the buffer
  // or written in parts, NUL bytes included.
  char buffer[c_bufferSize];
  for (;;) {
    const Wait output = WaitFor(outputFd, POLLIN, -1);
    if (output != Wait::Ready) return output == Wait::Stopped;
    const ssize_t count = read(outputFd, buffer, c_bufferSize - 1);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) return false;
    const Wait sent = SendAll(clientFd, buffer, static_cast<size_t>(count));
    if (sent != Wait::Ready) return sent == Wait::Stopped;
  }
}

ShellService::Wait ShellService::SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL: a client that has gone away fails the send instead of raising SIGPIPE.
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data += sent;
      size -= static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A slow reader is waited for; only a stop ends that wait.
      const Wait room = WaitFor(fd, POLLOUT, -1);
      if (room != Wait::Ready) return room;
    } else {
      return Wait::Failed;
    }
  }
  return Wait::Ready;
}

void ShellService::RunCommand(int outputFd, const char* command) const noexcept {
  // A process group of its own keeps the command from the supervision loop, which collects any
  // ended child of the supervisor's group: its status is this service's to collect. The parent
  // sets the group too, but only this call comes before the command can possibly end.
  setpgid(0, 0);
  // The pipe's own descriptors are closed by the exec.
  if (!MoveTo(outputFd, STDOUT_FILENO) || !MoveTo(outputFd, STDERR_FILENO)) _exit(1);
  if (setgid(m_gid) < 0 || setgroups(m_groups.size(), m_groups.data()) < 0 || setuid(m_uid) < 0) {
    dprintf(STDERR_FILENO, "setuid failed: %s\n", std::strerror(errno));
    _exit(1);
  }
  if (chdir(m_homeDir.c_str()) < 0) {
    // The command runs where the supervisor runs.
  }
  execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
  dprintf(STDERR_FILENO, "execl failed: %s\n", std::strerror(errno));
  _exit(1);
}

}  // namespace kestrymgr
