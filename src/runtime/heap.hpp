// The heap: bump allocation over 64 MB chunks, never freed or moved.
//
// heap_ptr is the next free byte of the current chunk and heap_limit the
// end of that chunk. A block whose end would reach heap_limit is served
// from a fresh chunk and the old chunk's tail is abandoned, so the last
// 8 bytes of a chunk are never handed out. heap_base is the start of the
// first chunk: snapshots save the heap from there.
//
// A request larger than a chunk gets a mapping of its own. After such a
// block or any growth the heap is no longer the single range
// heap_base..heap_ptr, which heap_is_one_chunk tells snapshots.
//
// Every range the process mapped for its heap is listed in heap_chunks,
// outside the heap. The current heap's chunks come last, in the order they
// were made (the first chunk, then growth chunks and blocks of their own);
// the ones before them are stale: left behind by a snapshot resume, never
// allocated from again, but still the process's own, so a later resume may
// map over them.
#pragma once

#include <cstdint>
#include <span>

#include "value.hpp"

constexpr uint64_t HEAP_SIZE = uint64_t(64) << 20;

// Where the first chunk goes when that range is free, so that a snapshot
// taken by one process names the first chunk of the next one. It lies far
// above where Linux places programs, libraries and the stack, and above
// the sanitizers' shadow memory.
constexpr uint64_t HEAP_FIXED_BASE = 0x200000000000;

extern uint64_t heap_ptr;
extern uint64_t heap_limit;
extern uint64_t heap_base;
// Bytes mapped for the heap (every chunk in heap_chunks), and the most it
// may map: 0 until heap_memory_budget first reads it from the system.
extern uint64_t heap_mapped;
extern uint64_t heap_budget;

struct HeapChunk {
  uint64_t start;
  uint64_t size;  // a multiple of the page size
};

// Room for 4 TB of chunks; a heap that would need more entries ends with
// the out-of-memory message.
constexpr uint64_t HEAP_CHUNKS_MAX = uint64_t(1) << 16;
extern HeapChunk heap_chunks[HEAP_CHUNKS_MAX];
extern uint64_t heap_chunk_count;
// heap_chunks[heap_current_first .. heap_chunk_count) is the current heap.
extern uint64_t heap_current_first;

// The current heap's chunks, in the order they were made.
inline std::span<const HeapChunk> heap_current_chunks() {
  return {heap_chunks + heap_current_first, heap_chunks + heap_chunk_count};
}

// Whether the current heap is its first chunk alone, so that
// heap_base..heap_ptr holds all of it.
inline bool heap_is_one_chunk() { return heap_current_chunks().size() == 1; }

// The most the heap (with the texts of running loads) may take: seven
// eighths of memory and swap, read from the system when first asked (the
// heap grows, a file is loaded, a snapshot is resumed).
uint64_t heap_memory_budget();

// Forgets every chunk but the first one at `base`, of one chunk's size
// (restart_interpreter, for the fuzz targets and the unit tests).
void heap_chunks_reset(uint64_t base);

// Bytes of the range [start, start + size) that lie in this process's own
// heap chunks, stale or current; `current`, when given, tells whether any
// of them belongs to the current heap.
uint64_t heap_own_bytes_in(uint64_t start, uint64_t size, bool* current);

// The first part of [*at, end) that lies in none of the process's own
// chunks, as [*gap, *gap_end); false when there is none. *at moves past it.
bool heap_next_foreign_gap(uint64_t* at, uint64_t end, uint64_t* gap, uint64_t* gap_end);

// Whether heap_chunks has room for what heap_adopt_region may make of it
// (one entry split in two, and the region).
bool heap_can_adopt_region();

// After a resume mapped one chunk at `start`: the current heap is that
// chunk alone, every chunk before it is stale, and the parts of own chunks
// the region replaced are no longer separate entries. `fresh` bytes of the
// region lay in no own chunk before and are added to heap_mapped.
void heap_adopt_region(uint64_t start, uint64_t size, uint64_t fresh);

// Removes a range that is no longer mapped from heap_chunks.
void heap_forget_range(uint64_t start, uint64_t size);

// Maps the first chunk; ends the process with the out-of-memory message
// when none can be had.
void heap_init();

void* heap_alloc_slow(uint64_t size);

// A block of at least `size` bytes starting on a multiple of 8.
inline void* heap_alloc(uint64_t size) {
  if (__builtin_expect(size <= HEAP_SIZE, 1)) {
    uint64_t rounded = (size + 7) & ~uint64_t(7);
    uint64_t p = heap_ptr;
    if (__builtin_expect(rounded < heap_limit - p, 1)) {
      heap_ptr = p + rounded;
      return reinterpret_cast<void*>(p);
    }
  }
  return heap_alloc_slow(size);
}

// A run of allocations made in one loop. The bump pointer and the chunk's
// end are copied into the run so that they stay in registers while the
// loop stores into the records it makes (stores the compiler would
// otherwise have to assume might change heap_ptr). Every record lands
// exactly where heap_alloc would have put it; heap_run_end writes the
// pointer back, and no other allocation may happen before it.
struct HeapRun {
  uint64_t next;
  uint64_t limit;
};

inline HeapRun heap_run_begin() { return {heap_ptr, heap_limit}; }

// A block of `rounded` bytes, a multiple of 8 no larger than a chunk.
inline void* heap_run_take(HeapRun& run, uint64_t rounded) {
  uint64_t p = run.next;
  if (__builtin_expect(rounded < run.limit - p, 1)) {
    run.next = p + rounded;
    return reinterpret_cast<void*>(p);
  }
  void* block = heap_alloc_slow(rounded);
  run.next = heap_ptr;
  run.limit = heap_limit;
  return block;
}

inline void heap_run_end(const HeapRun& run) { heap_ptr = run.next; }

// A block of `rounded` bytes (a multiple of 8) for several records whose
// count is known, when they all fit in the current chunk; null, with
// nothing taken, when they do not, and the caller then makes them one
// heap_alloc at a time. They fit exactly when one-at-a-time allocation
// would place every one of them in this chunk, so either way each record
// lands at the same address.
inline void* heap_alloc_in_chunk(uint64_t rounded) {
  uint64_t p = heap_ptr;
  if (__builtin_expect(rounded < heap_limit - p, 1)) {
    heap_ptr = p + rounded;
    return reinterpret_cast<void*>(p);
  }
  return nullptr;
}

inline Value make_pair(Value car, Value cdr) {
  Pair* p = static_cast<Pair*>(heap_alloc(sizeof(Pair)));
  p->car = car;
  p->cdr = cdr;
  return tag_record(p, TAG_PAIR);
}

inline Value make_closure(Value params, Value body, struct Binding* env) {
  Closure* c = static_cast<Closure*>(heap_alloc(sizeof(Closure)));
  c->params = params;
  c->body = body;
  c->env = env;
  return tag_record(c, TAG_CLOSURE);
}

// A String of `length` bytes with its length set and its bytes unset.
// Lengths beyond what memory can hold end the process (out of memory).
String* alloc_string(uint64_t length);
Value make_string(const void* bytes, uint64_t length);

// A Vector of `count` elements with its count set and its elements unset.
Vector* alloc_vector(uint64_t count);
