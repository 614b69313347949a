// A growable array of words in a mapping of its own, on huge pages where
// the system gives them: the stacks of the walks over a whole heap (the
// snapshot check, the compacting save) can reach millions of entries,
// and native recursion cannot go that deep.
#pragma once

#include <cstddef>
#include <cstdint>

struct WordStack {
  uint64_t* items = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  size_t first_bytes = 0;  // the first mapping's size, a multiple of the page size
};

// Doubles the stack (or maps its first `first_bytes`); false when the
// system refuses, with the stack as it was.
bool word_stack_grow(WordStack& s);

inline bool word_stack_push(WordStack& s, uint64_t word) {
  if (__builtin_expect(s.count == s.capacity, 0) && !word_stack_grow(s)) return false;
  s.items[s.count++] = word;
  return true;
}

void word_stack_release(WordStack& s);
