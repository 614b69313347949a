// Memory from the system: page sizes, the bound of user space, and the
// mappings that the heap's chunks, snapshot regions and scratch space
// (the save's and the check's stacks and bitmaps) are made of.
#pragma once

#include <cstdint>

constexpr uint64_t PAGE_SIZE = 4096;
constexpr uint64_t HUGE_PAGE_SIZE = uint64_t(2) << 20;
// End of the address range a process can map on x86-64.
constexpr uint64_t USER_SPACE_END = uint64_t(1) << 47;

inline uint64_t round_to_pages(uint64_t bytes) { return (bytes + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1); }

// Asks for huge pages on the range; nothing happens where the system has none.
void ask_huge_pages(void* p, uint64_t size);

// An anonymous private read-write mapping of `size` bytes where the system
// chooses (at `hint` when one is given and that range is free); null when
// the system refuses.
void* map_anywhere(uint64_t size, uint64_t hint = 0);

// An anonymous private read-write mapping of `size` bytes (a multiple of
// the page size) that starts on a huge-page boundary, so that every 2 MB
// of it can be one huge page; placed where the system chooses, at `hint`
// when that is free and a hint is given. Null when the system refuses.
void* map_aligned(uint64_t size, uint64_t hint = 0);

// map_aligned with huge pages asked for on the whole range: growth chunks,
// blocks of their own, a resume's region, and the check's mark bytes and
// the walks' stacks come from here. Not the first chunk, which keeps small
// pages at its start (heap.cpp), nor the compacting save's bitmaps, which
// are touched only where chunks hold live records, and its image: those
// are plain map_aligned.
void* map_huge_aligned(uint64_t size, uint64_t hint = 0);

// An anonymous private mapping of `size` bytes at exactly `address`, with
// protection `prot` and extra mmap `flags`, that never replaces anything
// already mapped there. Null when the range is taken or refused.
void* map_exactly_at(uint64_t address, uint64_t size, int prot, int flags);
