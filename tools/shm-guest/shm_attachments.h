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
#include <map>
#include <optional>
#include <vector>

namespace kestry::shm_guest {

struct PageRange {
  uintptr_t start;
  uintptr_t end;  // one past the last byte, on a page boundary
};

class Attachments {
 public:
  // `shmid` is now mapped over `range`, which began there: pieces of earlier attachments under
  // it lose those pages.
  void Add(PageRange range, int shmid);

  struct Detached {
    int shmid;
    std::vector<PageRange> pieces;  // to unmap
  };
  // Forgets the attachment that began at `origin` and gives its pieces; nullopt when none did.
  // Where two began there (one replaced the other's first pages), the one holding the lower page
  // goes first, as the kernel finds it.
  std::optional<Detached> Detach(uintptr_t origin);

  // Pieces of `shmid` in this process: its attach count.
  std::size_t Count(int shmid) const;

 private:
  struct Piece {
    uintptr_t end;
    uintptr_t origin;
    int shmid;
  };
  // Takes [start, end) out of every piece that overlaps it.
  void Cut(PageRange range);

  std::map<uintptr_t, Piece> m_pieces;  // by start address; pieces never overlap
};

}  // namespace kestry::shm_guest
