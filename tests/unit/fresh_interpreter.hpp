// Every test that touches the heap starts from the start-up state, so that
// none depends on the tests that ran before it: the first chunk mapped
// afresh at its address (chunks a test moved on to stay behind, unused),
// an empty symbol table, then the rest of start-up (restart_interpreter).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "driver/repl.hpp"
#include "runtime/heap.hpp"

inline void start_fresh_interpreter() {
  static uint64_t first_chunk = 0;
  if (!first_chunk) {
    heap_init();
    first_chunk = heap_base;
  }
  restart_interpreter(first_chunk, true);
}

struct FreshInterpreter : ::testing::Test {
  void SetUp() override { start_fresh_interpreter(); }
};
