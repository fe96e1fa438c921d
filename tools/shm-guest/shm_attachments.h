#pragma once

// Which pages of this process hold which segment, kept the way System V keeps them, so that shmdt
// and the attach count agree with the kernel's when attachments overlap.
//
// An attachment starts as one piece: its pages from the address it was attached at (its origin).
// A later attachment with SHM_REMAP replaces the pages it covers, so the earlier one keeps what
// is left: a piece cut at one end is shortened, one cut in the middle becomes two, one covered
// whole is gone. The attach count of a segment is its number of pieces (the kernel counts the
// mappings left). shmdt(address) ends the attachment that began at `address`, all its pieces,
// and nothing that another attachment put there since.
//
// Only address arithmetic: the caller maps and unmaps, and holds the lock.

#include <cstddef>
#include <cstdint>

#include "mapped_array.h"

namespace kestry::shm_guest {

struct PageRange {
  uintptr_t start;
  uintptr_t end;  // one past the last byte, on a page boundary
};

class Attachments {
 public:
  constexpr Attachments() = default;

  // Room for what one Add may need; false when there is no memory for it. Called before the
  // mapping is made, so that the Add that records it cannot fail.
  bool Reserve();

  // `shmid` is now mapped over `range`, which began there: pieces of earlier attachments under
  // it lose those pages.
  void Add(PageRange range, int shmid);

  // Forgets the attachment that began at `origin`, handing each of its pieces to `unmap(range)`,
  // and answers its segment's id; -1 when none began there. Where two began there (one replaced
  // the other's first pages), the one holding the lower page goes first, as the kernel finds it.
  template <typename Unmap>
  int Detach(uintptr_t origin, Unmap unmap);

  // Pieces of `shmid` in this process: its attach count.
  std::size_t Count(int shmid) const;

 private:
  struct Piece {
    uintptr_t start;
    uintptr_t end;
    uintptr_t origin;
    int shmid;
  };
  // The first piece that starts at or above `address`, or the number of pieces.
  std::size_t FirstFrom(uintptr_t address) const;
  // Takes [start, end) out of every piece that overlaps it.
  void Cut(PageRange range);

  MappedArray<Piece> m_pieces;  // by start address; pieces never overlap
};

template <typename Unmap>
int Attachments::Detach(uintptr_t origin, Unmap unmap) {
  // Pieces of an attachment lie at or above where it began.
  std::size_t first = FirstFrom(origin);
  while (first < m_pieces.size() && m_pieces[first].origin != origin) ++first;
  if (first == m_pieces.size()) return -1;
  const int shmid = m_pieces[first].shmid;
  std::size_t kept = first;
  for (std::size_t i = first; i < m_pieces.size(); ++i) {
    const Piece piece = m_pieces[i];
    if (piece.origin == origin && piece.shmid == shmid) {
      unmap(PageRange{piece.start, piece.end});
    } else {
      m_pieces[kept++] = piece;
    }
  }
  m_pieces.Truncate(kept);
  return shmid;
}

}  // namespace kestry::shm_guest
