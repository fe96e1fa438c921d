/*
 * Decides attach and remove requests by comparing the caller's uid and groups with the segment's
 * uid, gid and mode.
 */
#include "access_rights.h"

#include <algorithm>

namespace dorvane {
namespace {

constexpr uint32_t kRead = 04;
constexpr uint32_t kWrite = 02;

bool InGroup(const PeerCredentials& caller, gid_t group) {
  return caller.gid == group || std::ranges::find(caller.groups, group) != caller.groups.end();
}

// The three bits (read 4, write 2, execute 1) of the class the caller falls in.
uint32_t CallersBits(const ShmSegment& segment, const PeerCredentials& caller) {
  // The shift binds before the mask: mode 0640 gives the owner 6, enough to attach, but a group
  // member 4, which lacks write and is refused.
  if (caller.uid == segment.uid) return segment.mode >> 6 & 07;
  if (InGroup(caller, segment.gid)) return segment.mode >> 3 & 07;
  return segment.mode & 07;
}

}  // namespace

bool MayAttach(const ShmSegment& segment, const PeerCredentials& caller) {
  const uint32_t needed = kRead | kWrite;
  return (CallersBits(segment, caller) & needed) == needed;
}

bool MayRemove(const ShmSegment& segment, const PeerCredentials& caller) { return caller.uid == segment.uid; }

}  // namespace dorvane
