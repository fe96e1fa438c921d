#pragma once

// Who may attach or remove a segment. The rule is the kernel's own for System V memory, so that a
// guest program meets the refusals it would meet on a kernel of its own, and no account of the
// guest can reach another's memory through us: the owner's bits apply to the creator, the group's
// to a member of the segment's group (by its primary or a supplementary group), the others' bits
// to everyone else. Each class gets its own bits only, as with files: an owner whose bits are
// clear is refused even where the others' bits would let anyone in. No id is privileged: guest
// root holds no capability over our segments.

#include "peer_credentials.h"
#include "shm_segment.h"

namespace dorvane {

// An attach always hands out a descriptor that maps for reading and writing (the request cannot
// ask for less), so it needs both bits.
bool MayAttach(const ShmSegment& segment, const PeerCredentials& caller);

// Only the creator may remove a segment.
bool MayRemove(const ShmSegment& segment, const PeerCredentials& caller);

}  // namespace dorvane
