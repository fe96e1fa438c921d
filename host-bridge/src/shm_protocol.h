#pragma once

// The bytes of the shared-memory protocol, with no sockets: a request is 16 bytes of four signed
// 32-bit little-endian integers, a status answer is 4 bytes of one. The guest packs them the
// same way, so both ends decode with these helpers and never copy a struct onto the wire.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace dorvane {

inline constexpr std::size_t kRequestBytes = 16;
inline constexpr std::size_t kStatusBytes = 4;

enum ShmOp : int32_t { kOpShmget = 1, kOpShmat = 2, kOpShmctl = 3 };

// shmget flag bits: the low nine are the permission bits of a segment it creates, as for a file's
// mode; every other bit is ignored.
inline constexpr int32_t kIpcCreat = 01000;
inline constexpr int32_t kIpcExcl = 02000;
inline constexpr uint32_t kPermissionBits = 0777;
inline constexpr int32_t kIpcRmid = 0;

// The largest segment served: 64 MiB.
inline constexpr std::size_t kMaxSegmentSize = 0x4000000;

struct ShmRequest {
  int32_t op;
  int32_t a1;  // key (shmget) or shmid
  int32_t a2;  // size (shmget) or command (shmctl)
  int32_t a3;  // flags (shmget)
};

// What the server does with a decoded request: which handler, or close without answering.
enum class ShmAction { Get, Attach, Remove, Drop };

using RequestBytes = std::span<const uint8_t, kRequestBytes>;

ShmRequest DecodeRequest(RequestBytes bytes);
void EncodeRequest(const ShmRequest& request, std::span<uint8_t, kRequestBytes> out);
ShmAction ClassifyRequest(const ShmRequest& request);

int32_t DecodeStatus(std::span<const uint8_t, kStatusBytes> bytes);
void EncodeStatus(int32_t value, std::span<uint8_t, kStatusBytes> out);

// A size from a request is valid from 1 to kMaxSegmentSize: 0 and every negative value fail.
bool ValidSegmentSize(int32_t size);

}  // namespace dorvane
