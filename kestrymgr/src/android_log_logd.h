#pragma once

// The datagram writer under the Android logging functions: one record = one datagram to the
// log daemon's write socket "/dev/socket/logdw".
//
// Two sockets, opened on first use and then kept: a blocking one for the security buffer, whose
// records must not be lost, and a non-blocking one for every other buffer, so that a busy or
// absent daemon never stalls the caller. A record the non-blocking socket cannot take is dropped
// and counted; the count goes out as an event record of its own (tag 1006) at the start of a
// later record, the first time that report gets through.
//
// Any thread may write at any time and nothing here takes a lock: the descriptors are atomics,
// installed by compare-and-exchange (a thread that loses the race closes its own socket), and the
// lost count changes only by atomic exchange and add. Nothing allocates: the header and the list
// of pieces live on the caller's stack and go out in one gather write.

#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

namespace kestrymgr {

inline constexpr std::size_t c_logdHeaderSize = 11;
inline constexpr std::size_t c_logdMaxPayload = 4068;
inline constexpr std::size_t c_logdMaxPieces = 4;
inline constexpr std::int32_t c_lostRecordsEventTag = 1006;
inline constexpr uid_t c_logdUid = 1036;  // Android's user id of the log daemon itself

enum class LogSlot { Blocking, NonBlocking };

// Opens and connects the slot's socket unless it already has one. A failed connect is kept: the
// first send on that socket fails and reconnects then (the daemon may simply not be up yet).
void GetSocket(LogSlot slot);

// Sends header + pieces (at most c_logdMaxPieces) as one datagram for `bufferId`, stamped with
// `time` and the caller's thread id. Returns the payload bytes sent, 0 when the calling process
// is the log daemon's user (it must not log to itself), or a negative errno: -EBADF when no
// socket could be made (not counted as lost), -EAGAIN when the non-blocking socket is full,
// -EINVAL for too many pieces; any other failure after one reconnect.
int LogdWrite(int bufferId, const timespec& time, const iovec* pieces, std::size_t count);

// Closes both sockets; the next record opens them again.
void CloseLogdSockets();

// Writes `value` at `out` as the 4 little-endian bytes of the daemon's 32-bit fields, the same on
// every host.
inline void PutLE32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Cuts `pieces` in place to at most `limit` bytes in all: the piece that crosses the limit keeps
// what still fits, later pieces and a piece that would be left empty are dropped. Returns the
// number of pieces left.
std::size_t LimitPayload(iovec* pieces, std::size_t count, std::size_t limit);

}  // namespace kestrymgr
