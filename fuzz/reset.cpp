#include "reset.hpp"

#include <cstring>
#include <sys/mman.h>

#include "driver/repl.hpp"
#include "runtime/errors.hpp"
#include "runtime/heap.hpp"
#include "runtime/symbols.hpp"

static uint64_t first_chunk;

unsigned long first_heap_chunk() {
  if (!first_chunk) first_chunk = heap_base;
  return first_chunk;
}

void reset_interpreter_for_fuzzing(bool remap) {
  uint64_t base = first_heap_chunk();
  bool within_first = heap_base == base && heap_ptr >= base && heap_ptr <= base + HEAP_SIZE;
  if (remap || !within_first) {
    void* p = mmap(reinterpret_cast<void*>(base), HEAP_SIZE, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) die_oom();
  } else {
    memset(reinterpret_cast<void*>(base), 0, heap_ptr - base);
  }
  heap_base = heap_ptr = base;
  heap_limit = base + HEAP_SIZE;
  heap_chunks_reset(base);  // the harness gave the other chunks back
  memset(sym_hash_buckets, 0, sizeof sym_hash_buckets);  // its nodes were in the heap
  init_interpreter_state(false);
}
