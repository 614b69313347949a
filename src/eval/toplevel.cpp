/*
 * Landings nest through the native stack: each evaluation keeps the outer pointer in a local and
 * restores it on both the normal and the longjmp exit.
 */
#include "toplevel.hpp"

#include <csetjmp>

#include "trace.hpp"

uint64_t resume_count;

// The innermost running eval_toplevel's landing place, null outside one.
static jmp_buf* toplevel_landing;
// Carries the result across the longjmp, which itself passes only an int.
static Value cut_short_result;

Value eval_toplevel(Value datum) {
  jmp_buf landing;
  jmp_buf* outer = toplevel_landing;
  toplevel_landing = &landing;
#ifdef BW_TRACE
  TraceFrame* outer_frame = trace_innermost;  // the longjmp unlinks no frame
#endif
  if (setjmp(landing)) {
    // outer is still valid after the longjmp because nothing modifies it after setjmp.
    toplevel_landing = outer;
#ifdef BW_TRACE
    trace_innermost = outer_frame;
#endif
    return cut_short_result;
  }
  Value result = eval(datum, global_env);
  toplevel_landing = outer;
  return result;
}

void toplevel_cut_short(Value result) {
  if (!toplevel_landing) return;
  cut_short_result = result;
  longjmp(*toplevel_landing, 1);
}

void toplevel_forget_landings() {
  toplevel_landing = nullptr;
#ifdef BW_TRACE
  trace_innermost = nullptr;
#endif
}
