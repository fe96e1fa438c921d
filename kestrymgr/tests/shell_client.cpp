/*
 * Talks to a service over a Unix stream socket, gathering in m_received what has arrived since the
 * connection. ReadUntil and ReadToEnd both loop over ReadSome, and patience applies to each of its
 * waits, not to the whole call.
 */
#include "shell_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ShellClient::ShellClient(const char* path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    // close may change errno, which the caller reads to learn why the connection failed.
    const int error = errno;
    close(fd);
    errno = error;
    return;
  }
  m_fd = fd;
}

ShellClient::~ShellClient() { Close(); }

bool ShellClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // test program.
    const ssize_t sent = send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void ShellClient::ShutdownSending() { shutdown(m_fd, SHUT_WR); }

long ShellClient::ReadSome(std::chrono::milliseconds patience) {
  pollfd readable{m_fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&readable, 1, static_cast<int>(patience.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return -1;
  char buffer[65536];
  ssize_t count;
  do {
    count = recv(m_fd, buffer, sizeof buffer, 0);
  } while (count < 0 && errno == EINTR);
  // A reset comes after everything the service sent: it ends the stream as a close does.
  if (count < 0) return errno == ECONNRESET ? 0 : -1;
  m_received.append(buffer, static_cast<size_t>(count));
  return count;
}

std::optional<std::string> ShellClient::ReadUntil(std::string_view text, std::chrono::milliseconds patience) {
  // The whole buffer is searched, so text split across two reads is found, and text already
  // received needs no read.
  while (m_received.find(text) == std::string::npos) {
    if (ReadSome(patience) <= 0) return std::nullopt;
  }
  return m_received;
}

std::optional<std::string> ShellClient::ReadToEnd(std::chrono::milliseconds patience) {
  for (;;) {
    const long count = ReadSome(patience);
    if (count == 0) return m_received;
    if (count < 0) return std::nullopt;
  }
}

void ShellClient::Close() {
  if (m_fd >= 0) close(m_fd);
  // Makes a second Close, such as the destructor's, do nothing.
  m_fd = -1;
}

std::optional<std::string> RoundTrip(std::string_view request, const char* path) {
  ShellClient client(path);
  if (!client.connected() || !client.Send(request)) return std::nullopt;
  return client.ReadToEnd();
}
