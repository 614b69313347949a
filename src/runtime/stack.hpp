// The evaluation stack. The interpreter runs on a large stack of its own
// so that deeply nested data and non-tail recursion work; every recursive
// path (eval, apply_proc_raw, the reader, the printer, deep_equal) checks
// its depth here and ends the run with "recursion too deep" before the
// stack runs out.
#pragma once

#include <cstdint>

#include "errors.hpp"

// Lowest address a checked frame may start at; below it lies a margin for
// the unchecked callees of the deepest checked frame, then a guard page.
extern uintptr_t stack_floor;

inline void check_depth() {
  if (__builtin_expect(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < stack_floor, 0))
    die_too_deep();
}

// Runs `body` on the large stack; `body` must not return (it ends the process).
[[noreturn]] void run_on_large_stack(void (*body)());
