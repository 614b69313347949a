// Evaluation of one top-level datum, in the global environment as it
// stands now. The REPL and "load" evaluate every datum through here.
#pragma once

#include "eval.hpp"

inline Value eval_toplevel(Value datum) { return eval(datum, global_env); }
