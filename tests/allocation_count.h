// Counts every allocation of a test program through its own operator new:
// the bytes held, their peak, and a ceiling above which an allocation fails,
// so that a runaway allocation ends the test instead of the machine.  A
// program includes this in exactly one of its files.
#ifndef NUSK_TEST_ALLOCATION_COUNT_H
#define NUSK_TEST_ALLOCATION_COUNT_H

#include <cstddef>
#include <cstdlib>
#include <new>

namespace allocation_count {

inline std::size_t live = 0;
inline std::size_t peak = 0;
inline std::size_t ceiling = static_cast<std::size_t>(-1);

// Each block carries its size in front of it.
inline constexpr std::size_t header = alignof(std::max_align_t);

inline void *counted_new(std::size_t size) {
  if (size > ceiling - live) throw std::bad_alloc();
  auto *block = static_cast<unsigned char *>(std::malloc(size + header));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t *>(block) = size;
  live += size;
  if (live > peak) peak = live;
  return block + header;
}

inline void counted_delete(void *pointer) noexcept {
  if (pointer == nullptr) return;
  auto *block = static_cast<unsigned char *>(pointer) - header;
  live -= *reinterpret_cast<std::size_t *>(block);
  std::free(block);
}

}  // namespace allocation_count

void *operator new(std::size_t size) { return allocation_count::counted_new(size); }
void *operator new[](std::size_t size) { return allocation_count::counted_new(size); }
void operator delete(void *pointer) noexcept { allocation_count::counted_delete(pointer); }
void operator delete[](void *pointer) noexcept { allocation_count::counted_delete(pointer); }
void operator delete(void *pointer, std::size_t) noexcept { allocation_count::counted_delete(pointer); }
void operator delete[](void *pointer, std::size_t) noexcept { allocation_count::counted_delete(pointer); }

#endif
