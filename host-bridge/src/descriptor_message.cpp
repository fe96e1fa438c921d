#include "descriptor_message.h"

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
  for (cmsghdr* c = CMSG_FIRSTHDR(&m_header); c; c = CMSG_NXTHDR(&m_header, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    }
  }
  return fd;
}

}  // namespace dorvane
