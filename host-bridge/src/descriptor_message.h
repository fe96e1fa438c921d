#pragma once

// The attach answer's message: a 4-byte data part and room for exactly one SCM_RIGHTS
// descriptor (CMSG_SPACE(sizeof(int)): 16 bytes on a 32-bit host, 24 on a 64-bit one). The
// server sends one, the guest receives into one. It points into itself, so it never moves.

#include <sys/socket.h>

#include <cstdint>

#include "shm_protocol.h"

namespace dorvane {

class DescriptorMessage {
 public:
  DescriptorMessage();
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;

  msghdr* header() { return &m_header; }
  std::span<uint8_t, kStatusBytes> data() { return m_data; }

  // Puts `fd` in the control part, ready to send.
  void Attach(int fd);
  // The descriptor that came with a received message; call it once. -1 if none did, or if more
  // did (the control part is sized for one, but on a 64-bit host its padding takes a second);
  // every descriptor that came and is not returned is closed.
  int Received();

 private:
  uint8_t m_data[kStatusBytes] = {};
  alignas(cmsghdr) char m_control[CMSG_SPACE(sizeof(int))] = {};
  iovec m_part{};
  msghdr m_header{};
};

}  // namespace dorvane
