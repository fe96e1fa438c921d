#pragma once

// One accepted connection of the shared-memory server: read one request and answer it.

#include <cstdint>

#include "segment_registry.h"

namespace dorvane {

// Serves the one request of the connection `client`; the caller, who accepted it, closes it. A
// short, unknown or unsupported request gets no answer; nothing after the first 16 bytes is ever
// read. Each request is served with the rights of the process that connected, as the kernel
// noted them at its connect. May throw (out of memory), having answered nothing.
void serve_client(SegmentRegistry& registry, int client);

// Sends the segment's size and a duplicate of its descriptor. When `caller` may not read and write
// the segment it sends the status -1 alone: a client of the protocol without permissions sees no
// descriptor and fails, as for any failure, while one that knows them can tell the refusal from
// an absent shmid. Sends nothing on any other failure.
void handle_shmat(const SegmentRegistry& registry, int client, int32_t shmid, const PeerCredentials& caller);

}  // namespace dorvane
