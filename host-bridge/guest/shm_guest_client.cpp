#include "shm_guest_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "descriptor_message.h"

namespace dorvane::guest {
namespace {

// Closes the connection on every path.
class Connection {
 public:
  explicit Connection(const char* socket_path) : m_fd(ConnectToServer(socket_path)) {}
  ~Connection() {
    if (m_fd >= 0) close(m_fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects and sends the whole request; false if either fails.
  bool Send(const ShmRequest& request) { return m_fd >= 0 && SendRequest(m_fd, request); }
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

int ConnectToServer(const char* socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(socket_path) >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, socket_path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendRequest(int fd, const ShmRequest& request) {
  uint8_t bytes[kRequestBytes];
  EncodeRequest(request, bytes);
  return send(fd, bytes, sizeof bytes, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof bytes);
}

std::optional<int32_t> ReceiveStatus(int fd) {
  uint8_t bytes[kStatusBytes];
  if (recv(fd, bytes, sizeof bytes, MSG_WAITALL) != static_cast<ssize_t>(sizeof bytes)) return std::nullopt;
  return DecodeStatus(bytes);
}

AttachResult ReceiveAttachResult(int fd) {
  DescriptorMessage answer;
  const ssize_t n = recvmsg(fd, answer.header(), MSG_WAITALL | MSG_CMSG_CLOEXEC);
  const int received = n >= 0 ? answer.Received() : -1;
  const bool whole = n == static_cast<ssize_t>(kStatusBytes);
  if (whole && received >= 0)
    return {Attachment{received, static_cast<uint32_t>(DecodeStatus(answer.data()))}};
  if (received >= 0) close(received);
  return {std::nullopt, whole && DecodeStatus(answer.data()) == -1};
}

std::optional<Attachment> ReceiveAttachment(int fd) { return ReceiveAttachResult(fd).attachment; }

Answer ReadUntilClosed(int fd) {
  Answer answer;
  for (;;) {
    uint8_t buffer[64];
    iovec part{buffer, sizeof buffer};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    for (cmsghdr* c = n >= 0 ? CMSG_FIRSTHDR(&message) : nullptr; c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int received;
        std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
        answer.fds.push_back(received);
      }
    }
    // End of stream; or a reset, when the server closed with bytes of ours still unread.
    if (n <= 0) return answer;
    answer.data.insert(answer.data.end(), buffer, buffer + n);
  }
}

Answer::~Answer() {
  for (int fd : fds) close(fd);
}

int32_t RequestStatus(const char* socket_path, const ShmRequest& request) {
  Connection connection(socket_path);
  if (!connection.Send(request)) return -1;
  return ReceiveStatus(connection.fd()).value_or(-1);
}

int32_t ShmGet(const char* socket_path, int32_t key, int32_t size, int32_t flags) {
  return RequestStatus(socket_path, {kOpShmget, key, size, flags});
}

int32_t ShmRemove(const char* socket_path, int32_t shmid) {
  return RequestStatus(socket_path, {kOpShmctl, shmid, kIpcRmid, 0});
}

AttachResult TryShmAttach(const char* socket_path, int32_t shmid) {
  Connection connection(socket_path);
  if (!connection.Send({kOpShmat, shmid, 0, 0})) return {};
  return ReceiveAttachResult(connection.fd());
}

std::optional<Attachment> ShmAttach(const char* socket_path, int32_t shmid) {
  return TryShmAttach(socket_path, shmid).attachment;
}

}  // namespace dorvane::guest
