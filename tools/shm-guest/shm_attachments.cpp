#include "shm_attachments.h"

namespace kestry::shm_guest {

bool Attachments::Reserve() {
  // The new piece, and the second half of a piece that it cuts in the middle.
  return m_pieces.Reserve(2);
}

void Attachments::Add(PageRange range, int shmid) {
  Cut(range);
  m_pieces.Insert(FirstFrom(range.start), Piece{range.start, range.end, range.start, shmid});
}

std::size_t Attachments::FirstFrom(uintptr_t address) const {
  std::size_t low = 0, high = m_pieces.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (m_pieces[middle].start < address) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

void Attachments::Cut(PageRange range) {
  std::size_t i = FirstFrom(range.start);
  // The piece before may reach into the range.
  if (i > 0 && m_pieces[i - 1].end > range.start) --i;
  while (i < m_pieces.size() && m_pieces[i].start < range.end) {
    Piece& piece = m_pieces[i];
    if (piece.start < range.start && piece.end > range.end) {
      // Cut in the middle: what lies past the range becomes a piece of its own. Pieces do not
      // overlap, so none after this one reaches into the range.
      Piece rest = piece;
      rest.start = range.end;
      piece.end = range.start;
      m_pieces.Insert(i + 1, rest);
      return;
    }
    if (piece.start < range.start) {
      piece.end = range.start;
      ++i;
    } else if (piece.end > range.end) {
      piece.start = range.end;
      return;
    } else {
      m_pieces.Erase(i);
    }
  }
}

std::size_t Attachments::Count(int shmid) const {
  std::size_t count = 0;
  for (std::size_t i = 0; i < m_pieces.size(); ++i) count += m_pieces[i].shmid == shmid;
  return count;
}

}  // namespace kestry::shm_guest
