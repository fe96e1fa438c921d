/*
 * Turns datagrams arriving on a bound Unix socket into decoded records stamped with the sender's
 * pid and uid. Receive waits with poll, reads one datagram and passes its bytes with its real
 * length to DecodeDatagram, then adds the credentials. Drain empties the same queue without
 * decoding, so a later Receive does not see what it took.
 */
#include "logd_receiver.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace logd {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Room for any datagram a writer may send and then some, so that an oversized one is seen as
// such (MSG_TRUNC reports its real length) rather than silently cut to a valid-looking record.
constexpr std::size_t kReceiveBuffer = 2 * kMaxDatagram;

}  // namespace

Receiver::Receiver(std::string path) : m_path(std::move(path)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its final NUL must both fit in sun_path.
  if (m_path.empty() || m_path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    Fail("socket path \"" + m_path + "\"");
  }
  std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
  m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) Fail("socket");
  const int on = 1;
  // Credentials are switched on before bind, so the first datagram already carries them. The old
  // entry goes first because bind refuses an existing path; ENOENT just means there was none.
  if (setsockopt(m_fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      (unlink(m_path.c_str()) != 0 && errno != ENOENT) ||
      bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      chmod(m_path.c_str(), 0666) != 0) {
    // close may change errno, and Fail reports errno.
    const int error = errno;
    close(m_fd);
    errno = error;
    Fail("bind \"" + m_path + "\"");
  }
}

Receiver::~Receiver() {
  close(m_fd);
  unlink(m_path.c_str());
}

std::optional<Record> Receiver::Receive(std::chrono::milliseconds timeout) {
  pollfd ready{m_fd, POLLIN, 0};
  int n;
  while ((n = poll(&ready, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
  }
  if (n < 0) Fail("poll");
  if (n == 0) return std::nullopt;

  std::vector<std::uint8_t> bytes(kReceiveBuffer);
  iovec io{bytes.data(), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t length;
  while ((length = recvmsg(m_fd, &message, MSG_TRUNC)) < 0 && errno == EINTR) {
  }
  if (length < 0) Fail("recvmsg");

  // With MSG_TRUNC, length can exceed the buffer: 12252 bytes sent leave 8158 kept, and the
  // decoder gets both numbers.
  const std::size_t kept = std::min(static_cast<std::size_t>(length), bytes.size());
  Record record = DecodeDatagram(std::span(bytes.data(), kept), static_cast<std::size_t>(length));
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
      ucred credentials;
      std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
      record.pid = credentials.pid;
      record.uid = credentials.uid;
    }
  }
  return record;
}

std::size_t Receiver::Drain() {
  std::size_t count = 0;
  // One byte is enough, as the kernel drops the rest of a datagram. An empty datagram returns 0
  // and still counts.
  std::uint8_t sink[1];
  while (recv(m_fd, sink, sizeof sink, MSG_DONTWAIT | MSG_TRUNC) >= 0) ++count;
  return count;
}

}  // namespace logd
