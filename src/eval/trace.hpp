// The chain of evaluations running, for a report of where an error
// happened. Only the traced build (BW_TRACE, the library the session's
// worker links) keeps it; in the plain interpreter the TRACE_ macros below
// are empty and eval does no work for it.
//
// Every C-level eval() is one frame, a record on its own native stack
// linked to the frame of the eval around it. An application sets its
// frame's expression, so a call in tail position replaces the expression
// of the frame it runs in and leaves no frame of its own, as in every
// Scheme with proper tail calls. An operand application evaluated in its
// caller's eval (eval.cpp, eval_operand) is recorded as that eval's
// `nested` while it runs and shows as a frame of its own, as the eval it
// stands for would: two stores cost less than linking a frame, and such
// applications are about as many as the evals.
//
// A builtin's handler is the only place a "bad argument" comes from, so
// only a handler's arguments are recorded, where it is called: one global,
// not a field of every frame. An application that builtin_inline computes
// records none, since it cannot fail.
#pragma once

#include <csignal>

#include "../runtime/value.hpp"

// The evaluations running, innermost first.
struct TraceFrame {
  Value expr;  // the application (a pair) this evaluation is applying, or last applied;
               // before any, the expression the evaluation began with
  Value nested;  // the operand application it is running in place (eval_operand), else VAL_VOID;
                 // shown inside `expr`
  TraceFrame* outer;
};
extern TraceFrame* trace_innermost;  // null outside any evaluation

// The arguments of the builtin handler running innermost, VAL_VOID before
// any. A procedure a handler calls back (apply_proc_raw) puts them back
// as they were when it returns, so that they stay the handler's own.
extern Value trace_handler_args;

// Set by a signal handler (Ctrl-C): the evaluation calls
// trace_on_interrupt at its next step into a closure's body (a call, a
// tail call, a call from a builtin such as map), when the chain is whole.
// Every evaluation that goes on for long takes such steps; a builtin's own
// loop over its arguments does not.
extern volatile sig_atomic_t trace_interrupt;
extern void (*trace_on_interrupt)();  // set by the host; must not return

#ifdef BW_TRACE
// Links a frame onto the chain for as long as its scope runs. A longjmp
// past it (toplevel_cut_short) does not unlink it: eval_toplevel puts
// the chain back as it was at its start instead. The traced library is
// built without exceptions, so the unlinking needs no cleanup paths,
// which cost eval registers and stack slots around every call.
struct TraceLink {
  TraceFrame frame;
  explicit TraceLink(Value expr) : frame{expr, VAL_VOID, trace_innermost} { trace_innermost = &frame; }
  ~TraceLink() { trace_innermost = frame.outer; }
  TraceLink(const TraceLink&) = delete;
  TraceLink& operator=(const TraceLink&) = delete;
};

// Calls the host's trace_on_interrupt; without one, drops the request.
[[gnu::cold, gnu::noinline]] void trace_interrupted();

#define TRACE_FRAME(LINK, EXPR) TraceLink LINK(EXPR)
#define TRACE_APPLYING(LINK, EXPR) ((LINK).frame.expr = (EXPR))
#define TRACE_HERE(LINK) (&(LINK).frame)
#define TRACE_NESTED(HERE, EXPR) ((HERE)->nested = (EXPR))
#define TRACE_HANDLER_ARGS(ARGS) (trace_handler_args = (ARGS))
#define TRACE_POLL()                                                    \
  do {                                                                  \
    if (__builtin_expect(trace_interrupt != 0, 0)) trace_interrupted(); \
  } while (0)
#else
#define TRACE_FRAME(LINK, EXPR)
#define TRACE_APPLYING(LINK, EXPR) ((void)0)
#define TRACE_HERE(LINK) nullptr
#define TRACE_NESTED(HERE, EXPR) ((void)(HERE))
#define TRACE_HANDLER_ARGS(ARGS) ((void)0)
#define TRACE_POLL() ((void)0)
#endif
