/*
 * Converts requests and statuses to and from little-endian bytes, whatever the host's byte order,
 * and sorts decoded requests by the action they need.
 */
#include "shm_protocol.h"

namespace dorvane {
namespace {

uint32_t LoadLe32(const uint8_t* p) {
  // Each byte is widened before shifting; as a promoted int, 0x80 << 24 would not fit. Bytes 00 10
  // 00 00 give 4096.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreLe32(uint32_t value, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

ShmRequest DecodeRequest(RequestBytes bytes) {
  const uint8_t* p = bytes.data();
  return ShmRequest{static_cast<int32_t>(LoadLe32(p)), static_cast<int32_t>(LoadLe32(p + 4)),
                    static_cast<int32_t>(LoadLe32(p + 8)), static_cast<int32_t>(LoadLe32(p + 12))};
}

void EncodeRequest(const ShmRequest& request, std::span<uint8_t, kRequestBytes> out) {
  const int32_t fields[] = {request.op, request.a1, request.a2, request.a3};
  // The array order is the wire order: fields start at bytes 0, 4, 8 and 12.
  for (int i = 0; i < 4; ++i) StoreLe32(static_cast<uint32_t>(fields[i]), out.data() + 4 * i);
}

ShmAction ClassifyRequest(const ShmRequest& request) {
  switch (request.op) {
    case kOpShmget:
      return ShmAction::Get;
    case kOpShmat:
      return ShmAction::Attach;
    case kOpShmctl:
      // Only IPC_RMID is served; any other command is dropped without an answer.
      return request.a2 == kIpcRmid ? ShmAction::Remove : ShmAction::Drop;
    // `op` comes straight from the wire, so it can hold values outside ShmOp.
    default:
      return ShmAction::Drop;
  }
}

int32_t DecodeStatus(std::span<const uint8_t, kStatusBytes> bytes) {
  return static_cast<int32_t>(LoadLe32(bytes.data()));
}

// A status of -1 travels as FF FF FF FF, which DecodeStatus turns back into -1.
void EncodeStatus(int32_t value, std::span<uint8_t, kStatusBytes> out) {
  StoreLe32(static_cast<uint32_t>(value), out.data());
}

// The limit itself passes: 0x4000000 becomes 0x3FFFFFF, below the maximum, while 0x4000001 fails.
bool ValidSegmentSize(int32_t size) {
  // Unsigned wrap-around turns 0 and every negative size into a huge value.
  return static_cast<uint32_t>(size) - 1u < kMaxSegmentSize;
}

}  // namespace dorvane
