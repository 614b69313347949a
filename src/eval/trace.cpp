/*
 * Holds the traced build's shared state and hands a pending interrupt to the host.
 */
#include "trace.hpp"

#ifdef BW_TRACE
TraceFrame* trace_innermost;
Value trace_handler_args = VAL_VOID;
volatile sig_atomic_t trace_interrupt;
void (*trace_on_interrupt)();

void trace_interrupted() {
  if (trace_on_interrupt) trace_on_interrupt();
  trace_interrupt = 0;
}
#endif
