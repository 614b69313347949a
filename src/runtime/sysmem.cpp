#include "sysmem.hpp"

#include <sys/mman.h>

void ask_huge_pages(void* p, uint64_t size) {
#ifdef MADV_HUGEPAGE
  madvise(p, size, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}

void* map_anywhere(uint64_t size, uint64_t hint) {
  void* p = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// A little more is mapped and the ends trimmed to the boundary. Where the
// extra room cannot be had, the mapping is taken as it comes.
void* map_aligned(uint64_t size, uint64_t hint) {
  auto* wide = static_cast<unsigned char*>(map_anywhere(size + HUGE_PAGE_SIZE, hint));
  if (!wide) return map_anywhere(size);
  uint64_t start = reinterpret_cast<uint64_t>(wide);
  uint64_t skip = (HUGE_PAGE_SIZE - (start & (HUGE_PAGE_SIZE - 1))) & (HUGE_PAGE_SIZE - 1);
  if (skip) munmap(wide, skip);
  if (HUGE_PAGE_SIZE - skip) munmap(wide + skip + size, HUGE_PAGE_SIZE - skip);
  return wide + skip;
}

void* map_huge_aligned(uint64_t size, uint64_t hint) {
  void* p = map_aligned(size, hint);
  if (p) ask_huge_pages(p, size);
  return p;
}

void* map_exactly_at(uint64_t address, uint64_t size, int prot, int flags) {
  void* want = reinterpret_cast<void*>(address);
  void* p = mmap(want, size, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (p != want) {  // an old kernel took the address as a hint
    munmap(p, size);
    return nullptr;
  }
  return p;
}
