// The evaluator: one loop over the current expression and environment.
// Every tail position assigns a new expression (and perhaps environment)
// and goes round again, so tail calls use no native stack.
#pragma once

#include "../runtime/env.hpp"
#include "../runtime/value.hpp"

Value eval(Value expr, Env env);

// The body list of a lambda, define or let as one expression: its only
// element, or (begin . body).
Value wrap_begin(Value body);

// A new list of the elements of a proper list, in reverse order.
Value list_reverse(Value list);

// The values of the expressions of `list`, evaluated in order, as a new list.
Value eval_list(Value list, Env env);

// Binds a closure's parameters to `args` in front of `env`: first with
// first, stopping when either runs out. A symbol in place of the list, or
// after its dot, takes the remaining arguments as a list.
Env bind_params(Value params, Value args, Env env);

// Applies `proc` to already evaluated arguments, for builtins that call
// procedures. A closure's body is evaluated by a nested eval. Anything
// that is not a procedure yields the void value.
Value apply_proc_raw(Value proc, Value args);
