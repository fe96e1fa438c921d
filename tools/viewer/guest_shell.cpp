/*
 * Sends one command over a Unix stream socket and passes the answer on line by line until the peer
 * closes the connection. The optional string that is returned also steers the read loop, which
 * goes on only while it holds an empty text. A failure fills it and a stop resets it. The callback
 * runs on the calling thread, between reads.
 */
#include "guest_shell.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stop_wait.h"

namespace viewer {
namespace {

// A command prints something every second or so; the service may be busy with another.
constexpr int c_answerAwaitedMs = 10000;

}  // namespace

std::optional<std::string> RunInGuest(const std::string& socket_path, const std::string& command, int stop_fd,
                                      const std::function<void(const std::string&)>& on_line) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, so a zero byte from the initializer always ends the path.
  if (socket_path.size() >= sizeof address.sun_path)
    return "the path " + socket_path + " is too long for a socket";
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Built before close, which may overwrite errno.
    std::string failure =
        "cannot reach the guest's shell-command service at " + socket_path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return failure;
  }
  // The service takes the command from one read.
  std::optional<std::string> failure = "";
  // MSG_NOSIGNAL makes a peer that has gone an error here, not a SIGPIPE that could end the
  // process.
  if (send(fd, command.data(), command.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(command.size())) {
    failure = std::string("cannot send the command: ") + std::strerror(errno);
  }
  std::string pending;
  char buffer[4096];
  while (failure && failure->empty()) {
    // The limit starts anew with each wait, so it bounds silence, not the command's whole run.
    const Wait wait = WaitFor(fd, POLLIN, stop_fd, c_answerAwaitedMs);
    if (wait == Wait::Stopped) {
      failure.reset();
      break;
    }
    if (wait == Wait::TimedOut) {
      failure = "the guest's shell-command service said nothing for " +
                std::to_string(c_answerAwaitedMs / 1000) + " s (busy with another command?)";
      break;
    }
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) failure = std::string("cannot read the guest's answer: ") + std::strerror(errno);
    if (count <= 0) break;
    pending.append(buffer, static_cast<size_t>(count));
    // A read may end inside a line: "ab\ncd" hands over "ab" and keeps "cd" until its newline
    // comes.
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      on_line(pending.substr(0, end));
    }
  }
  close(fd);
  return failure;
}

}  // namespace viewer
