/*
 * Wraps the plain exchanges in optional values and adds a raw reader that keeps whatever the
 * server sends. Both attach paths, over an open connection or a socket path, go through ResultOf,
 * which keeps a refusal apart from the other failures. ShmAttach and ReceiveAttachment then drop
 * that distinction.
 */
#include "shm_guest_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace dorvane::guest {
namespace {

AttachResult ResultOf(AttachReply reply, const Attachment& attachment) {
  if (reply == AttachReply::kAttached) return {attachment};
  return {std::nullopt, reply == AttachReply::kRefused};
}

}  // namespace

std::optional<int32_t> ReceiveStatus(int fd) {
  int32_t status;
  if (!ReadStatus(fd, &status)) return std::nullopt;
  return status;
}

AttachResult ReceiveAttachResult(int fd) {
  Attachment attachment;
  // ResultOf takes the attachment by reference, so it sees what ReadAttachment filled in, and it
  // reads it only for kAttached.
  return ResultOf(ReadAttachment(fd, &attachment), attachment);
}

std::optional<Attachment> ReceiveAttachment(int fd) { return ReceiveAttachResult(fd).attachment; }

Answer ReadUntilClosed(int fd) {
  Answer answer;
  for (;;) {
    uint8_t buffer[64];
    iovec part{buffer, sizeof buffer};
    // Room for four descriptors, so that a surplus one in an answer shows up in fds.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    for (cmsghdr* c = n >= 0 ? CMSG_FIRSTHDR(&message) : nullptr; c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      // The length includes the header: CMSG_LEN(8) leaves 8 bytes, which is two 4-byte
      // descriptors.
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int received;
        std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
        // Stored before the end-of-stream test, so the destructor of Answer closes it whichever
        // way the loop ends.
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
  int32_t status;
  // A status of -1 from the server and a failed exchange look the same to the caller.
  return ExchangeStatus(socket_path, request, &status) ? status : -1;
}

int32_t ShmGet(const char* socket_path, int32_t key, int32_t size, int32_t flags) {
  return RequestStatus(socket_path, {kOpShmget, key, size, flags});
}

int32_t ShmRemove(const char* socket_path, int32_t shmid) {
  return RequestStatus(socket_path, {kOpShmctl, shmid, kIpcRmid, 0});
}

AttachResult TryShmAttach(const char* socket_path, int32_t shmid) {
  Attachment attachment;
  return ResultOf(ExchangeAttach(socket_path, shmid, &attachment), attachment);
}

std::optional<Attachment> ShmAttach(const char* socket_path, int32_t shmid) {
  return TryShmAttach(socket_path, shmid).attachment;
}

}  // namespace dorvane::guest
