#pragma once

// The guest's side of one request: a connection of its own, the 16-byte request, and the answer,
// as the server expects them. It uses the C library and nothing of the C++ one (no exceptions, no
// allocation), because the guest shim that is built on it is preloaded into every guest program;
// shm_guest_client.h wraps it for tests and the benchmark.
//
// What can go wrong is told apart by who said no: a server that cannot be reached (no socket at
// the path, nobody listening, the request not taken) is not the server refusing a request.

#include <cstdint>

#include "shm_protocol.h"

namespace dorvane::guest {

struct Attachment {
  int fd;         // the region's descriptor, ours to map and close
  uint32_t size;  // the segment's size in bytes
};

// How the server answered an attach request.
enum class AttachReply {
  kUnreachable,  // no connection, or the request could not be sent
  kAbsent,       // closed without an answer (or with one that is not an attach answer): no such segment
  kRefused,      // the status -1 and no descriptor: the segment exists, the caller may not attach it
  kAttached,     // the segment's descriptor and size
};

// A connected socket to the server, or -1. The caller closes it.
int ConnectToServer(const char* socket_path);
bool SendRequest(int fd, const ShmRequest& request);

// The 4-byte status; false at end of stream, the server's way of not answering.
bool ReadStatus(int fd, int32_t* status);
// The answer to an attach request sent on `fd`; `attachment` is filled when kAttached.
AttachReply ReadAttachment(int fd, Attachment* attachment);

// Whole exchanges, one connection each. ExchangeStatus is false when the server could not be
// reached or closed without a status.
bool ExchangeStatus(const char* socket_path, const ShmRequest& request, int32_t* status);
AttachReply ExchangeAttach(const char* socket_path, int32_t shmid, Attachment* attachment);

}  // namespace dorvane::guest
