#include "descriptor_message.h"

#include <unistd.h>

#include <cstring>

namespace dorvane {

DescriptorMessage::DescriptorMessage() {
  m_part.iov_base = m_data;
  m_part.iov_len = sizeof m_data;
  m_header.msg_iov = &m_part;
  m_header.msg_iovlen = 1;
  m_header.msg_control = m_control;
  m_header.msg_controllen = sizeof m_control;
}

void DescriptorMessage::Attach(int fd) {
  cmsghdr* rights = CMSG_FIRSTHDR(&m_header);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
}

int DescriptorMessage::Received() {
  int fd = -1;
  int count = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m_header); c; c = CMSG_NXTHDR(&m_header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
    const std::size_t carried = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < carried; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
      // Whatever is not handed out must be closed here: nobody else knows it was opened.
      if (++count == 1) {
        fd = received;
      } else {
        close(received);
      }
    }
  }
  // An answer carries exactly one descriptor. With more, some perhaps cut off for want of room,
  // none of them can be told to be the segment's.
  if (count > 1 || (m_header.msg_flags & MSG_CTRUNC)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

}  // namespace dorvane
