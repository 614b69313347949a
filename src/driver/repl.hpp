// Start-up and the read-eval-print loop.
#pragma once

#include <cstdint>

extern uint64_t is_tty;

// Puts every piece of interpreter state into its initial form, in order.
void init_interpreter();

[[noreturn]] void repl_top();
[[noreturn]] void repl_exit();
