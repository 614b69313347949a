// Bitmaps of one bit per heap word, as the compacting save's live maps and
// the global chain's marks keep them: bit w of a map is bit w % 64 of its
// word w / 64.
#pragma once

#include <cstdint>

inline bool test_bit(const uint64_t* bits, uint64_t w) { return bits[w / 64] >> (w % 64) & 1; }
inline void set_bit(uint64_t* bits, uint64_t w) { bits[w / 64] |= uint64_t(1) << (w % 64); }

// Bits set in a word. The build targets every x86-64, whose first
// processors lack a popcount instruction, so the compiler would call a
// library routine for __builtin_popcountll.
inline uint64_t count_bits(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555;
  x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return (x * 0x0101010101010101) >> 56;
}
