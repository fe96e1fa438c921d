#include "shm_attachments.h"

#include <algorithm>
#include <iterator>

namespace kestry::shm_guest {

void Attachments::Add(PageRange range, int shmid) {
  Cut(range);
  m_pieces.emplace(range.start, Piece{range.end, range.start, shmid});
}

void Attachments::Cut(PageRange range) {
  auto it = m_pieces.lower_bound(range.start);
  // The piece before may reach into the range.
  if (it != m_pieces.begin() && std::prev(it)->second.end > range.start) --it;
  while (it != m_pieces.end() && it->first < range.end) {
    const uintptr_t start = it->first;
    const Piece piece = it->second;
    it = m_pieces.erase(it);
    if (start < range.start) m_pieces.emplace(start, Piece{range.start, piece.origin, piece.shmid});
    if (piece.end > range.end) {
      // Pieces do not overlap: none after this one reaches into the range.
      m_pieces.emplace(range.end, Piece{piece.end, piece.origin, piece.shmid});
      break;
    }
  }
}

std::optional<Attachments::Detached> Attachments::Detach(uintptr_t origin) {
  // Pieces of an attachment lie at or above where it began.
  const auto first = std::find_if(m_pieces.lower_bound(origin), m_pieces.end(),
                                  [origin](const auto& entry) { return entry.second.origin == origin; });
  if (first == m_pieces.end()) return std::nullopt;
  Detached detached{first->second.shmid, {}};
  for (auto it = first; it != m_pieces.end();) {
    if (it->second.origin == origin && it->second.shmid == detached.shmid) {
      detached.pieces.push_back({it->first, it->second.end});
      it = m_pieces.erase(it);
    } else {
      ++it;
    }
  }
  return detached;
}

std::size_t Attachments::Count(int shmid) const {
  return static_cast<std::size_t>(std::count_if(
      m_pieces.begin(), m_pieces.end(), [shmid](const auto& entry) { return entry.second.shmid == shmid; }));
}

}  // namespace kestry::shm_guest
