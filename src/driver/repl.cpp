/*
 * Starts the interpreter, resets it within a running process, and drives the prompt loop. First
 * start and restart each prepare the heap their own way, then share init_interpreter_state. The
 * loop handles one datum per turn and exits with status 0 once scheme_read returns false.
 */
#include "repl.hpp"

#include <cstring>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include "../builtins/registry.hpp"
#include "../eval/toplevel.hpp"
#include "../io/load.hpp"
#include "../printer/printer.hpp"
#include "../reader/reader.hpp"
#include "../runtime/env.hpp"
#include "../runtime/errors.hpp"
#include "../runtime/heap.hpp"
#include "../runtime/symbols.hpp"

uint64_t is_tty;

static const char prompt_str[] = "brindlewharf> ";
constexpr uint64_t prompt_len = sizeof prompt_str - 1;
static_assert(prompt_len == 14);

static bool stdin_is_terminal() {
  unsigned char scratch[256];
  // TCGETS succeeds only on a terminal, so a pipe or file gets no prompt.
  return ioctl(0, TCGETS, scratch) == 0;
}

void init_interpreter_state(bool terminal) {
  env_reset_global();
  toplevel_forget_landings();
  input_restore({input_buf, 0, 0, 0});
  load_depth = load_bytes_held = 0;
  output_fd = 1;
  is_tty = terminal ? 1 : 0;
  init_special_forms();
  init_builtins();
}

void init_interpreter() {
  heap_init();
  init_interpreter_state(stdin_is_terminal());
}

void restart_interpreter(uint64_t first_chunk, bool remap) {
  // The upper bound is inclusive because an exactly full chunk leaves heap_ptr at its end.
  bool within_first = heap_base == first_chunk && heap_ptr >= first_chunk &&
                      heap_ptr <= first_chunk + HEAP_SIZE;
  if (remap || !within_first) {
    // MAP_FIXED replaces whatever occupies the range with zero-filled pages at the same address.
    void* p = mmap(reinterpret_cast<void*>(first_chunk), HEAP_SIZE, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) die_oom();
  } else {
    // Clears only up to heap_ptr: after 4096 bytes of allocation, 4096 bytes, not HEAP_SIZE.
    memset(reinterpret_cast<void*>(first_chunk), 0, heap_ptr - first_chunk);
  }
  heap_base = heap_ptr = first_chunk;
  heap_limit = first_chunk + HEAP_SIZE;
  heap_chunks_reset(first_chunk);
  memset(sym_hash_buckets, 0, sizeof sym_hash_buckets);
  init_interpreter_state(false);
}

void repl_exit() { process_exit(0); }

void repl_top() {
  for (;;) {
    if (is_tty) print_bytes(prompt_str, prompt_len);
    Value datum;
    if (!scheme_read(&datum)) repl_exit();
    repl_eval_print(datum);
  }
}
