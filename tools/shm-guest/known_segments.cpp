#include "known_segments.h"

namespace kestry::shm_guest {

std::size_t KnownSegments::IndexOf(int shmid) const {
  std::size_t i = 0;
  while (i < m_segments.size() && m_segments[i].shmid != shmid) ++i;
  return i;
}

const KnownSegment* KnownSegments::Find(int shmid) const {
  const std::size_t i = IndexOf(shmid);
  return i < m_segments.size() ? &m_segments[i] : nullptr;
}

bool KnownSegments::Add(const KnownSegment& segment) {
  if (!m_segments.Reserve(1)) return false;
  m_segments.Insert(m_segments.size(), segment);
  return true;
}

void KnownSegments::Forget(int shmid) {
  const std::size_t i = IndexOf(shmid);
  if (i < m_segments.size()) m_segments.Erase(i);
}

}  // namespace kestry::shm_guest
