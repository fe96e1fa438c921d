// One connection of the shell-command service: the request, the command's child, the relay of
// its output and the wait for its end.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "child_spawn.h"
#include "claimed_children.h"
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

// The line that tells the client why its command did not run. Its texts name the steps as
// clients have always seen them: the account switch as setuid, the exec as execl.
int FailureReply(const SpawnReport& failure, char* reply, size_t size) {
  const char* call = CallOf(failure.step);
  switch (failure.step) {
    case SpawnStep::GroupId:
    case SpawnStep::Groups:
    case SpawnStep::UserId:
      call = "setuid";
      break;
    case SpawnStep::Exec:
      call = "execl";
      break;
    default:
      break;
  }
  return std::snprintf(reply, size, "%s failed: %s\n", call, std::strerror(failure.error));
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
  char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), buffer, nullptr};
  SpawnPlan plan{argv, environ, m_uid, m_gid, m_groups.data(), m_groups.size(), m_homeDir.c_str()};
  // Without its home the command runs where the supervisor runs.
  plan.dirRequired = false;
  // A process group of its own: the command and every job it starts, which a client's hang-up
  // ends together.
  plan.ownProcessGroup = true;
  plan.outputFd = output[1];
  plan.file = "/bin/sh";
  const SpawnedChild child = SpawnClaimedChild(plan);
  if (child.pid < 0) {
    const char* error = std::strerror(errno);
    LOG_PRINT(4, "ShellService: fork failed: %s", error);
    close(output[0]);
    close(output[1]);
    SendAll(fd, reply, std::snprintf(reply, sizeof reply, "fork failed: %s\n", error));
    return;
  }
  const pid_t pid = child.pid;
  // The child sets its group too, but this call makes the group exist before the signals below;
  // once the child has run its program it fails (EACCES), which is as it should be.
  static_cast<void>(setpgid(pid, pid));
  close(output[1]);
  // Read without blocking: the waits for output are the stop-aware ones of WaitFor.
  fcntl(output[0], F_SETFL, O_NONBLOCK);
  m_clientFd = fd;
  Wait end = RelayOutput(output[0], fd);
  close(output[0]);

  int status = 0;
  if (end == Wait::Ready) end = WaitForExit(pid, status, -1);
  if (end == Wait::HungUp || end == Wait::Failed) {
    LOG_PRINT(5, "ShellService: client gone, ending the command, pid=%d", pid);
    end = EndCommand(pid, status);
  }
  m_clientFd = -1;
  if (end != Wait::Ready) {
    // A stop: the supervisor's stop ends the command with the rest of the desktop.
    AbandonClaimedChild(pid);
    LOG_PRINT(4, "ShellService: command still running at stop, pid=%d", pid);
    return;
  }
  // The command has ended: whatever its start had to report is in the pipe.
  ReadSpawnReports(child.reports.Get(), [&](const SpawnReport& report) {
    if (report.fatal) SendAll(fd, reply, FailureReply(report, reply, sizeof reply));
  });
  LOG_PRINT(5, "ShellService: command completed, pid=%d, status=0x%x", pid, static_cast<unsigned>(status));
}

ShellService::Wait ShellService::RelayOutput(int outputFd, int clientFd) {
  // Passed on as it arrives, byte for byte: a line in pieces when it is longer than the buffer
  // or written in parts, NUL bytes included.
  char buffer[c_bufferSize];
  for (;;) {
    if (const Wait wait = WaitFor(outputFd, POLLIN, -1); wait != Wait::Ready) return wait;
    const ssize_t count = read(outputFd, buffer, c_bufferSize - 1);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) return Wait::Ready;
    if (const Wait sent = SendAll(clientFd, buffer, static_cast<size_t>(count)); sent != Wait::Ready)
      return sent;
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
      // A slow reader is waited for, but one that takes nothing at all holds every other client
      // in the backlog: it is dropped, and its command then ends on the closed pipe.
      const Wait room = WaitFor(fd, POLLOUT, m_stalledClientMillis);
      if (room == Wait::TimedOut) {
        LOG_PRINT(4, "ShellService: client took no output for %d ms, dropped, fd=%d", m_stalledClientMillis,
                  fd);
        return Wait::Failed;
      }
      if (room != Wait::Ready) return room;
    } else {
      return Wait::Failed;
    }
  }
  return Wait::Ready;
}

}  // namespace kestrymgr
