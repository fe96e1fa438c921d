#pragma once

// One accepted connection of the shared-memory server: read one request and answer it.

#include <cstdint>

#include "segment_registry.h"

namespace dorvane {

// Serves the one request of the connection `client`; the caller, who accepted it, closes it. A
// short, unknown or unsupported request gets no answer; nothing after the first 16 bytes is ever
// read. May throw (out of memory in the registry), having answered nothing.
void serve_client(SegmentRegistry& registry, int client);

// Sends the segment's size and a duplicate of its descriptor; sends nothing when it fails.
void handle_shmat(const SegmentRegistry& registry, int client, int32_t shmid);

}  // namespace dorvane
