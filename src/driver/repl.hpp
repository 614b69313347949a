// Start-up and the read-eval-print loop.
#pragma once

#include <cstdint>

#include "../eval/toplevel.hpp"
#include "../printer/printer.hpp"
#include "../runtime/value.hpp"

extern uint64_t is_tty;

// Puts every piece of interpreter state into its initial form, in order:
// maps the heap, then init_interpreter_state.
void init_interpreter();

// Everything of start-up that follows the heap, on an empty heap and an
// empty symbol table: the global environment, the top level, the input
// source and the loads running (none), the output descriptor, whether
// the REPL prompts (`terminal`), then the keywords and the builtins,
// whose records are the first on the heap.
void init_interpreter_state(bool terminal);

// Puts the interpreter back into its start-up state (with no terminal) in
// a process where init_interpreter ran before: the fuzz targets between
// inputs, the unit tests before each test. The first heap chunk, at
// `first_chunk`, becomes the whole heap again, all zero: cleared in
// place, or mapped afresh when `remap` says that something else was
// mapped over part of it (and whenever the heap has left it). Every other
// chunk is forgotten; giving it back is the caller's. Then the symbol
// table empties, its nodes having been in the heap, and start-up goes on
// through init_interpreter_state.
void restart_interpreter(uint64_t first_chunk, bool remap);

// One datum as the REPL takes it: skipped when the reader made void of
// it, else evaluated at top level and its result printed on a line of its
// own unless that is void. Inline, so that the REPL's code, and with it
// where the evaluator lands in the binary, stays as it was (bench/README's
// Code placement).
inline void repl_eval_print(Value datum) {
  if (datum == VAL_VOID) return;
  Value result = eval_toplevel(datum);
  if (result == VAL_VOID) return;
  scheme_print(result);
  print_bytes("\n", 1);
}

[[noreturn]] void repl_top();
[[noreturn]] void repl_exit();
