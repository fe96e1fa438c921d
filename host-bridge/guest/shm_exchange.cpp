/*
 * Carries one request to the server over a fresh Unix stream socket and reads the answer, either a
 * bare status or a status with a descriptor. ExchangeStatus and ExchangeAttach run the steps in
 * order: connect, send, read, with Connection closing the socket on return. An attach answer is
 * classified by its byte count, its status and whether exactly one descriptor came with it.
 */
#include "shm_exchange.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "descriptor_message.h"

namespace dorvane::guest {
namespace {

// The failure status: sent in place of the descriptor when the segment may not be attached.
constexpr int32_t kRefusalStatus = -1;

// One request's connection, closed on every path.
class Connection {
 public:
  explicit Connection(const char* socket_path) : m_fd(ConnectToServer(socket_path)) {}
  ~Connection() {
    if (m_fd >= 0) close(m_fd);
  }
  // A copy would hold the same descriptor number, and the second destructor could close an
  // unrelated file of the guest program.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // False when there is no connection or the request could not be sent.
  bool Send(const ShmRequest& request) { return m_fd >= 0 && SendRequest(m_fd, request); }
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// Every call below may be interrupted by a signal of the program that the shim serves.
template <typename Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    // errno is consulted only after a negative result, because a successful call may leave an old
    // EINTR in it.
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace

int ConnectToServer(const char* socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminator must fit too: with the 108-byte sun_path of Linux, 107 characters pass and 108
  // are refused before strcpy runs.
  if (std::strlen(socket_path) >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, socket_path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const auto* peer = reinterpret_cast<const sockaddr*>(&address);
  if (RetryInterrupted([&] { return connect(fd, peer, sizeof address); }) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendRequest(int fd, const ShmRequest& request) {
  uint8_t bytes[kRequestBytes];
  EncodeRequest(request, bytes);
  // Without MSG_NOSIGNAL, a server that has already closed would raise SIGPIPE, which by default
  // ends the guest program.
  const ssize_t sent = RetryInterrupted([&] { return send(fd, bytes, sizeof bytes, MSG_NOSIGNAL); });
  return sent == static_cast<ssize_t>(sizeof bytes);
}

bool ReadStatus(int fd, int32_t* status) {
  uint8_t bytes[kStatusBytes];
  const ssize_t n = RetryInterrupted([&] { return recv(fd, bytes, sizeof bytes, MSG_WAITALL); });
  if (n != static_cast<ssize_t>(sizeof bytes)) return false;
  *status = DecodeStatus(bytes);
  return true;
}

AttachReply ReadAttachment(int fd, Attachment* attachment) {
  DescriptorMessage answer;
  const ssize_t n =
      RetryInterrupted([&] { return recvmsg(fd, answer.header(), MSG_WAITALL | MSG_CMSG_CLOEXEC); });
  // After a failed recvmsg the header does not describe a received message, so it is not searched
  // for descriptors.
  const int received = n >= 0 ? answer.Received() : -1;
  const bool whole = n == static_cast<ssize_t>(kStatusBytes);
  if (whole && received >= 0) {
    *attachment = Attachment{received, static_cast<uint32_t>(DecodeStatus(answer.data()))};
    return AttachReply::kAttached;
  }
  // A descriptor that came with fewer than four status bytes is not handed to the caller, so it is
  // closed here.
  if (received >= 0) close(received);
  if (whole && DecodeStatus(answer.data()) == kRefusalStatus) return AttachReply::kRefused;
  return AttachReply::kAbsent;
}

bool ExchangeStatus(const char* socket_path, const ShmRequest& request, int32_t* status) {
  Connection connection(socket_path);
  return connection.Send(request) && ReadStatus(connection.fd(), status);
}

AttachReply ExchangeAttach(const char* socket_path, int32_t shmid, Attachment* attachment) {
  Connection connection(socket_path);
  if (!connection.Send({kOpShmat, shmid, 0, 0})) return AttachReply::kUnreachable;
  return ReadAttachment(connection.fd(), attachment);
}

}  // namespace dorvane::guest
