#include "reset.hpp"

#include <cstdint>

#include "driver/repl.hpp"
#include "runtime/heap.hpp"

static uint64_t first_chunk;

unsigned long first_heap_chunk() {
  if (!first_chunk) first_chunk = heap_base;
  return first_chunk;
}

// The harness gave the other chunks back.
void reset_interpreter_for_fuzzing(bool remap) { restart_interpreter(first_heap_chunk(), remap); }
