// Evaluation of one top-level datum, in the global environment as it
// stands now. The REPL and "load" evaluate every datum through here.
//
// A datum can be cut short: after a snapshot is resumed, the expressions
// and environments the datum's evaluation still holds may lie in memory
// the resume replaced, so the rest of it must not run. toplevel_cut_short
// unwinds to the innermost eval_toplevel, which returns the given result.
#pragma once

#include "eval.hpp"

// Counts successful resumes, so that "load" can tell whether one happened
// while its file ran.
extern uint64_t resume_count;

Value eval_toplevel(Value datum);

// Ends the innermost top-level evaluation at once, making it return
// `result`. Returns only when no top-level evaluation is running.
void toplevel_cut_short(Value result);

// No top-level evaluation is running any more: start-up, and the fuzz
// targets' reset after an input that ended in a fatal error, which left its
// landing places behind.
void toplevel_forget_landings();
