// Every test that touches the heap starts from the start-up state, so that
// none depends on the tests that ran before it: the first chunk empty again
// at its address (mapped afresh; chunks a test moved on to stay behind,
// unused), an empty symbol table, then the rest of start-up.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>

#include "driver/repl.hpp"
#include "runtime/heap.hpp"
#include "runtime/symbols.hpp"

inline void start_fresh_interpreter() {
  static uint64_t first_chunk = 0;
  if (!first_chunk) {
    heap_init();
    first_chunk = heap_base;
  } else {
    void* p = mmap(reinterpret_cast<void*>(first_chunk), HEAP_SIZE, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    heap_base = heap_ptr = first_chunk;
    heap_limit = first_chunk + HEAP_SIZE;
    heap_chunks_reset(first_chunk);
  }
  memset(sym_hash_buckets, 0, sizeof sym_hash_buckets);
  init_interpreter_state(false);
}

struct FreshInterpreter : ::testing::Test {
  void SetUp() override { start_fresh_interpreter(); }
};
