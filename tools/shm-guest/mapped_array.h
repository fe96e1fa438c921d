#pragma once

// A growable array of plain records kept in anonymous memory of its own, for the shim, which may
// use neither the C++ library's containers nor its allocator. It starts empty with nothing mapped,
// so a program that never needs it pays nothing, and it is constant-initialised, so it needs no
// code at load time. Room grows by doubling (mremap moves it when it must); it is never given
// back, since the shim's records last as long as the process. The caller does the locking.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace kestry::shm_guest {

template <typename T>
class MappedArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "records are moved with memmove and never destroyed");

 public:
  constexpr MappedArray() = default;
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;

  std::size_t size() const { return m_size; }
  T& operator[](std::size_t i) { return m_items[i]; }
  const T& operator[](std::size_t i) const { return m_items[i]; }

  // Room for `more` records beyond those held, so that as many Inserts cannot fail; false when the
  // memory cannot be had.
  bool Reserve(std::size_t more) {
    if (m_capacity - m_size >= more) return true;
    std::size_t bytes = m_bytes ? m_bytes : static_cast<std::size_t>(getpagesize());
    while (bytes / sizeof(T) < m_size + more) bytes *= 2;
    void* grown = m_items ? mremap(m_items, m_bytes, bytes, MREMAP_MAYMOVE)
                          : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) return false;
    m_items = static_cast<T*>(grown);
    m_bytes = bytes;
    m_capacity = bytes / sizeof(T);
    return true;
  }

  // Puts `item` before the record at `index` (or last, at size()). Needs room: see Reserve.
  void Insert(std::size_t index, const T& item) {
    std::memmove(m_items + index + 1, m_items + index, (m_size - index) * sizeof(T));
    m_items[index] = item;
    ++m_size;
  }

  void Erase(std::size_t index) {
    std::memmove(m_items + index, m_items + index + 1, (m_size - index - 1) * sizeof(T));
    --m_size;
  }

  // Keeps the first `size` records.
  void Truncate(std::size_t size) { m_size = size; }

 private:
  T* m_items = nullptr;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
  std::size_t m_bytes = 0;  // mapped
};

}  // namespace kestry::shm_guest
