// Start-up and the read-eval-print loop.
#pragma once

#include <cstdint>

extern uint64_t is_tty;

// Puts every piece of interpreter state into its initial form, in order:
// maps the heap, then init_interpreter_state.
void init_interpreter();

// Everything of start-up that follows the heap, on an empty heap and an
// empty symbol table: the global environment, the top level, the input
// source and the loads running (none), the output descriptor, whether
// the REPL prompts (`terminal`), then the keywords and the builtins,
// whose records are the first on the heap. The fuzz targets' reset
// (fuzz/reset.cpp) starts over through here.
void init_interpreter_state(bool terminal);

[[noreturn]] void repl_top();
[[noreturn]] void repl_exit();
