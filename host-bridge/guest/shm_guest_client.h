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

int32_t ShmGet(const char* socket_path, int32_t key, int32_t size, int32_t flags);
int32_t ShmRemove(const char* socket_path, int32_t shmid);

// The segment's descriptor and size, or nullopt when the server gave none.
std::optional<Attachment> ShmAttach(const char* socket_path, int32_t shmid);

// The steps of one exchange on an open connection, for callers that manage it themselves
// (ConnectToServer and SendRequest come from shm_exchange.h).
// The status, or nullopt at end of stream (the server's way of saying no).
std::optional<int32_t> ReceiveStatus(int fd);
std::optional<Attachment> ReceiveAttachment(int fd);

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
