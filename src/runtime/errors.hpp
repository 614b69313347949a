// Fatal errors. Every failure of the interpreter ends the process here:
// a fixed message on standard error, then exit status 1. A standard
// output whose reader has gone ends it too, quietly.
#pragma once

#include <cstdint>

#include "value.hpp"

[[noreturn]] void die_oom();
[[noreturn]] void die_unbound(Value symbol);
// `op` is the value in the operator's place, `args` the evaluated
// arguments.
[[noreturn]] void die_not_procedure(Value op, Value args);
// A program that runs the interpreter for another (the session's worker)
// may look at a call of a value that is no procedure before its message;
// null, and never called, in the plain interpreter.
extern void (*not_procedure_observer)(Value op, Value args);
[[noreturn]] void die_too_deep();
[[noreturn]] void die_division_by_zero();
// `counted_name` is a length-prefixed name (a builtin's name record);
// `refused` the argument the builtin refused, VAL_VOID when one was missing.
[[noreturn]] void die_bad_argument(const uint8_t* counted_name, Value refused);
// `form` is the keyword ("if", "let" ...) or "application".
[[noreturn]] void die_bad_syntax(const char* form);
// Standard output is a pipe or socket nobody reads any more (EPIPE): no
// message, and status 141, what a shell shows for a broken pipe, so a
// pipeline such as `brindlewharf <prog | head -1` ends as with other
// programs.
[[noreturn]] void die_broken_pipe();

// What a fatal error was about, for a program that reports it further (the
// session's worker, on the traced build: BW_TRACE).
enum class FatalKind { UNBOUND, NOT_PROCEDURE, OUT_OF_MEMORY, TOO_DEEP, DIVISION_BY_ZERO, BAD_ARGUMENT, BAD_SYNTAX };
struct FatalReport {
  FatalKind kind;
  Value value;          // UNBOUND: the symbol; NOT_PROCEDURE: the value in the operator's place;
                        // BAD_ARGUMENT: the argument refused, VAL_VOID when it was missing; else VAL_VOID
  const uint8_t* name;  // BAD_ARGUMENT: the builtin's counted name; else null
  const char* form;     // BAD_SYNTAX: the form's name; else null
};
// Called by every die_ function above but die_broken_pipe, after the
// message is written and before the process ends; it may itself end the
// process. Defined in the traced build alone, where it starts null.
extern void (*fatal_observer)(const FatalReport&);

#if defined(BW_CHECKED_ACCESS) || defined(BW_CHECKED_WALK)
// A broken invariant of the interpreter itself, caught by a checked
// build: `what` and a newline on standard error, then abort.
[[noreturn]] void die_internal(const char* what);
#endif

// Ends the process with `status`. The fuzzing build returns to its harness
// from here instead (fuzz_escape below).
[[noreturn]] void process_exit(int status);

#ifdef BW_FUZZ
// The fuzzing build (fuzz/, compiled with BW_FUZZ) runs many inputs in one
// process. Its harness sets fuzz_escape before each input: a fatal error
// or the end of the REPL calls it with the exit status, and it must not
// return (it jumps back into the harness). It bounds each input by a count
// of evaluation steps, fuzz_steps_left, so that no input loops for ever;
// when they run out, die_out_of_steps ends the input with status 2.
extern void (*fuzz_escape)(int status);
extern uint64_t fuzz_steps_left;
[[noreturn]] void die_out_of_steps();
inline void count_eval_step() {
  if (__builtin_expect(fuzz_steps_left-- == 0, 0)) die_out_of_steps();
}
#else
// Counting a step costs nothing outside the fuzzing build.
inline void count_eval_step() {}
#endif
