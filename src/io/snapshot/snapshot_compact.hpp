// The compacting save: once the heap is more than one chunk, a snapshot
// holds only what the global environment reaches, laid out afresh from
// heap_base, so that a save works after any amount of work.
#pragma once

#include <cstddef>
#include <cstdint>

// A compacted heap image in scratch memory, meant to be mapped at
// heap_base: `used` bytes, the global chain's first Binding at `env`.
struct CompactImage {
  unsigned char* bytes;
  uint64_t used;
  uint64_t env;
  uint64_t mapped_bytes;
  bool too_large;  // after a failure: the live records reached HEAP_SIZE
};

// Copies every record reachable from global_env (bindings, pairs,
// closures, strings, vectors, symbol name records) once, in the order they
// were allocated (the current heap's chunks in the order they were made,
// each from its start), with every pointer rewritten to the copy's
// address. The heap and every variable are left as they were. False, with
// nothing kept, when the live records reach HEAP_SIZE bytes, a reachable
// record is larger than a chunk or lies outside the current heap, or
// scratch memory cannot be had.
//
// In the traced build, a success also rewrites each of the `count` words
// at `addresses` (a record's address, or a Value: its tag is kept) to
// where that record lies in the image, or to 0 for one the global chain
// does not reach, so that what a host keeps about records (the places of
// lists) follows them into the image. Elsewhere they are left alone.
bool compact_heap(CompactImage* image, uint64_t* addresses = nullptr, size_t count = 0);

void free_compact_image(CompactImage* image);
