/*
 * Grows a stack of words by moving it to a mapping twice as large, so pointers into `items` go
 * stale.
 */
#include "word_stack.hpp"

#include <cstring>
#include <sys/mman.h>

#include "sysmem.hpp"

bool word_stack_grow(WordStack& s) {
  size_t bytes = s.capacity ? 2 * s.capacity * sizeof(uint64_t) : s.first_bytes;
  void* p = map_huge_aligned(bytes);
  // The old block is still intact here.
  if (!p) return false;
  if (s.items) {
    memcpy(p, s.items, s.count * sizeof(uint64_t));
    munmap(s.items, s.capacity * sizeof(uint64_t));
  }
  s.items = static_cast<uint64_t*>(p);
  s.capacity = bytes / sizeof(uint64_t);
  return true;
}

void word_stack_release(WordStack& s) {
  if (s.items) munmap(s.items, s.capacity * sizeof(uint64_t));
  s = {};
}
