#pragma once

// The guest's side of the shared-memory protocol for tests and the benchmark, with the C++
// library's conveniences over the exchanges of shm_exchange.h: one connection per request, as the
// server expects; any failure, the server's or the way to it, is -1 or nullopt. Not part of the
// library.

#include <cstdint>
#include <optional>
#include <vector>

#include "shm_exchange.h"
#include "shm_protocol.h"

namespace dorvane::guest {

// Sends one request and reads the 4-byte status. -1 also when the server could not be reached
// or closed the connection without an answer.
int32_t RequestStatus(const char* socket_path, const ShmRequest& request);

// The low nine bits of `flags` are the permission bits of a segment this call creates; the
// segment then belongs to the calling process's effective uid and gid.
int32_t ShmGet(const char* socket_path, int32_t key, int32_t size, int32_t flags);
// 0, or -1 when the shmid is absent and also when the caller did not create it (only the
// creator's uid may remove a segment, which then stays). The answer does not tell the two apart;
// an attach that follows does: TryShmAttach gives end of stream only for an absent shmid.
int32_t ShmRemove(const char* socket_path, int32_t shmid);

// The segment's descriptor and size; nullopt for every failure, a refusal included.
std::optional<Attachment> ShmAttach(const char* socket_path, int32_t shmid);

// An attach's answer, for callers that must say why it failed. The server refuses an attach that
// the segment's owner, group and mode do not grant both reading and writing (as the kernel checks
// a System V attach); it answers the refusal with the status -1 and no descriptor, and an absent
// shmid with end of stream.
struct AttachResult {
  // The descriptor and size, when the server sent them.
  std::optional<Attachment> attachment;
  // Without an attachment: true when the server refused the caller (EACCES to a System V
  // program); false when it closed without answering, which an absent shmid gives (EINVAL), and
  // so do a server that cannot be reached and any answer out of the protocol.
  bool refused = false;
};
AttachResult TryShmAttach(const char* socket_path, int32_t shmid);

// The steps of one exchange on an open connection, for callers that manage it themselves
// (ConnectToServer and SendRequest come from shm_exchange.h).
// The status, or nullopt at end of stream (the server's way of saying no).
std::optional<int32_t> ReceiveStatus(int fd);
std::optional<Attachment> ReceiveAttachment(int fd);
AttachResult ReceiveAttachResult(int fd);

// Everything the server sent on a connection until it closed it, with every descriptor that
// came along (closed when the answer goes): for tests of what exactly a request gets back.
struct Answer {
  Answer() = default;
  Answer(Answer&& other) noexcept : data(std::move(other.data)), fds(std::move(other.fds)) {
    other.fds.clear();
  }
  Answer& operator=(Answer&&) = delete;
  ~Answer();

  std::vector<uint8_t> data;
  std::vector<int> fds;
};
Answer ReadUntilClosed(int fd);

}  // namespace dorvane::guest
