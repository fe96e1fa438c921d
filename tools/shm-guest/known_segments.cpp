/*
 * Looks records up by linear search, with the array's size as the index that means absent. Adding
 * may move the array and erasing shifts later records down, so a pointer from Find holds only
 * until the next change.
 */
#include "known_segments.h"

#include <utility>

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

KnownSegment* KnownSegments::Find(int shmid) {
  return const_cast<KnownSegment*>(std::as_const(*this).Find(shmid));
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

int KnownSegments::TakeHeldRemoval(pid_t holder) {
  for (std::size_t i = 0; i < m_segments.size(); ++i) {
    if (m_segments[i].removal_holder != holder) continue;
    // Copied before the erase, which moves the next record into this slot.
    const int shmid = m_segments[i].shmid;
    m_segments.Erase(i);
    return shmid;
  }
  return -1;
}

}  // namespace kestry::shm_guest
