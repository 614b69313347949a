#include "eval.hpp"

#include "../builtins/fast_path.hpp"
#include "../builtins/registry.hpp"
#include "../runtime/stack.hpp"
#include "../runtime/symbols.hpp"
#include "trace.hpp"

Value wrap_begin(Value body) {
  if (cdr_(body) == VAL_NIL) return car_(body);
  return make_pair(sym_begin_val, body);
}

Value list_reverse(Value list) {
  Value acc = VAL_NIL;
  for (; is_pair(list); list = cdr_(list)) acc = make_pair(car_(list), acc);
  return acc;
}

// ---- shape checks of special forms ----------------------------------------

static bool is_proper_list(Value list) {
  while (is_pair(list)) list = cdr_(list);
  return list == VAL_NIL;
}

// A body is a non-empty proper list of expressions.
static void check_body(Value body, const char* form) {
  if (!is_pair(body) || !is_proper_list(body)) die_bad_syntax(form);
}

// Parameters are symbols, optionally ending in a rest symbol after a dot.
static void check_params(Value params, const char* form) {
  for (; is_pair(params); params = cdr_(params))
    if (!is_symbol(car_(params))) die_bad_syntax(form);
  if (params != VAL_NIL && !is_symbol(params)) die_bad_syntax(form);
}

// A let binding is (name init ...), name a symbol.
static void check_binding(Value binding) {
  if (!is_pair(binding) || !is_symbol(car_(binding)) || !is_pair(cdr_(binding)))
    die_bad_syntax("let");
}

// ---- application ----------------------------------------------------------

// Operands are evaluated in batches held on the native stack; the Pairs
// of a batch are made after everything behind it, last element first, so
// the heap holds what a recursive evaluation of the list would leave.
// An application evaluated in its caller's frame (see eval_operand) has
// a smaller batch, so that the frame, which every level of a recursion
// through operands takes once, stays small.
constexpr int OPERAND_BATCH = 8;
constexpr int NESTED_OPERAND_BATCH = 3;

template <int CAPACITY>
struct OperandBatch {
  Value values[CAPACITY];
  int count;
  Value rest;  // the operands after the batch
};

// What applying a procedure to its operands left: a builtin's value, or
// the body of a closure and the environment it continues in.
struct CallStep {
  bool is_closure;
  Value value;
  Value body;
  Env env;
};

template <bool NESTED_CALLS_HERE>
__attribute__((always_inline)) static inline CallStep apply_operands(Value op, Value rest, Env env, TraceFrame* here);

// Operands that need no nested evaluation are evaluated in place. With
// NESTED_CALLS_HERE, so is an operand that is itself an application whose
// operator is a symbol other than a keyword, such as (- n 1) or (f x):
// in the caller's frame, by the same steps as eval takes (the operator,
// then its operands in order, the same records made in the same order),
// but with a closure's body continued by a nested eval. The traced build
// records it as the nested application of `here`, the frame of the eval
// it runs in, while it runs; the plain build passes no frame.
template <bool NESTED_CALLS_HERE>
__attribute__((always_inline)) static inline Value eval_operand(Value x, Env env, TraceFrame* here) {
  if (is_symbol(x)) return env_lookup_both(x, env);
  if (!is_pair(x)) return x;
  Value head = car_(x);
  if (NESTED_CALLS_HERE && is_symbol(head) && !may_be_keyword(head)) {
    TRACE_NESTED(here, x);
    count_eval_step();
    CallStep step = apply_operands<false>(env_lookup_both(head, env), cdr_(x), env, here);
    if (step.is_closure) TRACE_POLL();
    Value result = step.is_closure ? eval(step.body, step.env) : step.value;
    TRACE_NESTED(here, VAL_VOID);
    return result;
  }
  return eval(x, env);
}

template <bool NESTED_CALLS_HERE, int CAPACITY>
__attribute__((always_inline)) static inline void eval_batch(Value list, Env env, OperandBatch<CAPACITY>& batch,
                                                         TraceFrame* here) {
  int n = 0;
  while (n < CAPACITY && is_pair(list)) {
    batch.values[n++] = eval_operand<NESTED_CALLS_HERE>(car_(list), env, here);
    list = cdr_(list);
  }
  batch.count = n;
  batch.rest = list;
}

// The list of the batch's values in front of `tail`.
template <int CAPACITY>
static inline Value cons_batch(const OperandBatch<CAPACITY>& batch, Value tail) {
  int n = batch.count;
  Pair* cells = static_cast<Pair*>(heap_alloc_in_chunk(uint64_t(n) * sizeof(Pair)));
  if (__builtin_expect(!cells, 0)) {
    while (n > 0) tail = make_pair(batch.values[--n], tail);
    return tail;
  }
  for (Pair* cell = cells; n > 0; cell++) {
    cell->car = batch.values[--n];
    cell->cdr = tail;
    tail = tag_record(cell, TAG_PAIR);
  }
  return tail;
}

// The argument list behind a full batch: evaluated by the recursion.
static Value eval_rest(Value rest, Env env) {
  if (is_pair(rest)) {
    check_depth();  // simple operands evaluate without a nested eval
    return eval_list(rest, env);
  }
  if (rest != VAL_NIL) die_bad_syntax("application");
  return VAL_NIL;
}

Value eval_list(Value list, Env env) {
  OperandBatch<OPERAND_BATCH> batch;
  eval_batch<false>(list, env, batch, nullptr);
  return cons_batch(batch, eval_rest(batch.rest, env));
}

// Puts a Binding of SYMBOL to VALUE, taken from RUN, in front of ENV: the
// step of bind_params and bind_batch. A macro because an inline function,
// whose arguments are read before the block is taken, gave eval other
// registers and a larger frame, and so moved where its loops fall (see
// bench/README.md, Code placement).
#define PUSH_BINDING(RUN, SYMBOL, VALUE, ENV)                                 \
  do {                                                                        \
    Binding* b = static_cast<Binding*>(heap_run_take(RUN, sizeof(Binding))); \
    b->symbol = SYMBOL;                                                       \
    b->value = VALUE;                                                         \
    b->next = ENV;                                                            \
    ENV = b;                                                                  \
  } while (0)

Env bind_params(Value params, Value args, Env env) {
  HeapRun run = heap_run_begin();
  while (is_pair(params) && is_pair(args)) {
    PUSH_BINDING(run, car_(params), car_(args), env);
    params = cdr_(params);
    args = cdr_(args);
  }
  heap_run_end(run);
  if (__builtin_expect(params == VAL_NIL, 1)) return env;
  if (is_symbol(params)) return env_define(params, args, env);
  // Arguments ran out before the parameters: those left stay unbound,
  // but a rest parameter still gets the empty list.
  while (is_pair(params)) params = cdr_(params);
  if (is_symbol(params)) env = env_define(params, VAL_NIL, env);
  return env;
}

// bind_params for an argument list made from `batch` alone: the values
// come from the batch instead of being read back from the list. Where the
// parameters outlast the batch, or end in a rest parameter, bind_params
// goes on with the rest of the list.
template <int CAPACITY>
__attribute__((always_inline)) static inline Env bind_batch(Value params, const OperandBatch<CAPACITY>& batch,
                                                            Value args, Env env) {
  HeapRun run = heap_run_begin();
  int i = 0;
  for (; i < batch.count && is_pair(params); i++) {
    PUSH_BINDING(run, car_(params), batch.values[i], env);
    params = cdr_(params);
  }
  heap_run_end(run);
  if (__builtin_expect(params == VAL_NIL, 1)) return env;
  while (i-- > 0) args = cdr_(args);
  return bind_params(params, args, env);
}

#undef PUSH_BINDING

// Evaluates the operands and applies `op` to them.
template <bool NESTED_CALLS_HERE>
__attribute__((always_inline)) static inline CallStep apply_operands(Value op, Value rest, Env env, TraceFrame* here) {
  OperandBatch<NESTED_CALLS_HERE ? OPERAND_BATCH : NESTED_OPERAND_BATCH> batch;
  eval_batch<NESTED_CALLS_HERE>(rest, env, batch, here);
  Value tail = batch.rest == VAL_NIL ? VAL_NIL : eval_rest(batch.rest, env);
  // The list is made even when builtin_inline gives the result, so that
  // the heap holds exactly what a call through the handler leaves and
  // every later record lands at the same address either way.
  Value args = cons_batch(batch, tail);
  if (is_builtin(op)) {
    Value result;
    if (tail == VAL_NIL && builtin_inline(builtin_index(op), batch.values, batch.count, result))
      return {false, result, VAL_VOID, nullptr};
    TRACE_HANDLER_ARGS(args);
    return {false, app_builtin_dispatch(builtin_index(op), args), VAL_VOID, nullptr};
  }
  if (!is_closure(op)) die_not_procedure(op, args);
  Closure* c = closure_of(op);
  Env bound = tail == VAL_NIL ? bind_batch(c->params, batch, args, c->env) : bind_params(c->params, args, c->env);
  return {true, VAL_VOID, c->body, bound};
}

static Value apply_proc_step(Value proc, Value args) {
  if (is_builtin(proc)) {
    TRACE_HANDLER_ARGS(args);
    return app_builtin_dispatch(builtin_index(proc), args);
  }
  if (!is_closure(proc)) return VAL_VOID;
  Closure* c = closure_of(proc);
  TRACE_POLL();
  return eval(c->body, bind_params(c->params, args, c->env));
}

Value apply_proc_raw(Value proc, Value args) {
  check_depth();
#ifdef BW_TRACE
  // Called from a handler, which may still refuse one of its own arguments.
  Value handler_args = trace_handler_args;
  Value result = apply_proc_step(proc, args);
  trace_handler_args = handler_args;
  return result;
#else
  return apply_proc_step(proc, args);
#endif
}

// ---- forms that produce their value at once --------------------------------

static Value eval_define(Value rest, Env env) {
  if (!is_pair(rest)) die_bad_syntax("define");
  Value target = car_(rest);
  if (is_pair(target)) {
    Value name = car_(target), params = cdr_(target), body = cdr_(rest);
    if (!is_symbol(name)) die_bad_syntax("define");
    check_params(params, "define");
    check_body(body, "define");
    Value closure = make_closure(params, wrap_begin(body), env);
    env_define_global(name, closure);
    return VAL_VOID;
  }
  if (!is_symbol(target)) die_bad_syntax("define");
  Value tail = cdr_(rest);
  Value value = VAL_VOID;
  if (is_pair(tail)) value = eval(car_(tail), env);
  else if (tail != VAL_NIL) die_bad_syntax("define");
  env_define_global(target, value);
  return VAL_VOID;
}

static Value eval_set(Value rest, Env env) {
  if (!is_pair(rest) || !is_symbol(car_(rest)) || !is_pair(cdr_(rest))) die_bad_syntax("set!");
  Value value = eval(car_(cdr_(rest)), env);
  env_set_both(car_(rest), value, env);
  return VAL_VOID;
}

static Value eval_lambda(Value rest, Env env) {
  if (!is_pair(rest)) die_bad_syntax("lambda");
  Value params = car_(rest), body = cdr_(rest);
  check_params(params, "lambda");
  check_body(body, "lambda");
  return make_closure(params, wrap_begin(body), env);
}

// ---- let forms: they end by continuing with a body --------------------------

// Where evaluation goes on in tail position: the body and its environment.
struct TailCall {
  Value expr;
  Env env;
};

static TailCall eval_let(Value rest, Env outer) {
  Value bindings = car_(rest), body = cdr_(rest);
  check_body(body, "let");
  Env e = outer;
  for (; is_pair(bindings); bindings = cdr_(bindings)) {
    Value b = car_(bindings);
    check_binding(b);
    Value value = eval(car_(cdr_(b)), outer);
    e = env_define(car_(b), value, e);
  }
  if (bindings != VAL_NIL) die_bad_syntax("let");
  return {wrap_begin(body), e};
}

static TailCall eval_named_let(Value loop, Value rest, Env outer) {
  if (!is_pair(rest)) die_bad_syntax("let");
  Value bindings = car_(rest), body = cdr_(rest);
  check_body(body, "let");
  Value names = VAL_NIL, values = VAL_NIL;
  for (; is_pair(bindings); bindings = cdr_(bindings)) {
    Value b = car_(bindings);
    check_binding(b);
    Value value = eval(car_(cdr_(b)), outer);
    names = make_pair(car_(b), names);
    values = make_pair(value, values);
  }
  if (bindings != VAL_NIL) die_bad_syntax("let");
  names = list_reverse(names);
  values = list_reverse(values);
  Value closure = make_closure(names, wrap_begin(body), outer);
  Closure* c = closure_of(closure);
  Env env1 = env_define(loop, closure, outer);
  c->env = env1;
  return {c->body, bind_params(names, values, env1)};
}

// ---- the loop ---------------------------------------------------------------

Value eval(Value expr, Env env) {
  check_depth();
  TRACE_FRAME(link, expr);
  for (;;) {
    count_eval_step();
    if (is_symbol(expr)) return env_lookup_both(expr, env);
    if (!is_pair(expr)) return expr;
    Value head = car_(expr);
    Value rest = cdr_(expr);

    if (may_be_keyword(head)) {
      if (head == sym_if_val) {
        if (!is_pair(rest) || !is_pair(cdr_(rest))) die_bad_syntax("if");
        Value branches = cdr_(rest);
        if (is_true(eval_operand<true>(car_(rest), env, TRACE_HERE(link)))) {
          expr = car_(branches);
          continue;
        }
        Value alternative = cdr_(branches);
        if (!is_pair(alternative)) return VAL_VOID;
        expr = car_(alternative);
        continue;
      }
      if (head == sym_quote_val) {
        if (!is_pair(rest)) die_bad_syntax("quote");
        return car_(rest);
      }
      if (head == sym_define_val) return eval_define(rest, env);
      if (head == sym_setbang_val) return eval_set(rest, env);
      if (head == sym_lambda_val) return eval_lambda(rest, env);
      if (head == sym_begin_val) {
        if (rest == VAL_NIL) return VAL_VOID;
        if (!is_pair(rest)) die_bad_syntax("begin");
        for (; is_pair(cdr_(rest)); rest = cdr_(rest)) eval(car_(rest), env);
        if (cdr_(rest) != VAL_NIL) die_bad_syntax("begin");
        expr = car_(rest);
        continue;
      }
      if (head == sym_let_val) {
        if (!is_pair(rest)) die_bad_syntax("let");
        TailCall next = is_symbol(car_(rest)) ? eval_named_let(car_(rest), cdr_(rest), env)
                                            : eval_let(rest, env);
        expr = next.expr;
        env = next.env;
        continue;
      }
      if (head == sym_cond_val) {
        Value body = VAL_NIL;  // the chosen clause's last expression, once the walk stops
        for (; is_pair(rest); rest = cdr_(rest)) {
          Value clause = car_(rest);
          if (!is_pair(clause)) die_bad_syntax("cond");
          if (car_(clause) != sym_else_val && is_false(eval(car_(clause), env))) continue;
          body = cdr_(clause);
          if (body == VAL_NIL) return VAL_VOID;
          if (!is_pair(body)) die_bad_syntax("cond");
          for (; is_pair(cdr_(body)); body = cdr_(body)) eval(car_(body), env);
          if (cdr_(body) != VAL_NIL) die_bad_syntax("cond");
          break;
        }
        if (!is_pair(rest)) {
          if (rest != VAL_NIL) die_bad_syntax("cond");
          return VAL_VOID;
        }
        expr = car_(body);
        continue;
      }
      if (head == sym_and_val) {
        if (rest == VAL_NIL) return VAL_TRUE;
        if (!is_pair(rest)) die_bad_syntax("and");
        for (; is_pair(cdr_(rest)); rest = cdr_(rest))
          if (is_false(eval(car_(rest), env))) return VAL_FALSE;
        if (cdr_(rest) != VAL_NIL) die_bad_syntax("and");
        expr = car_(rest);
        continue;
      }
      if (head == sym_or_val) {
        if (rest == VAL_NIL) return VAL_FALSE;
        if (!is_pair(rest)) die_bad_syntax("or");
        for (; is_pair(cdr_(rest)); rest = cdr_(rest)) {
          Value v = eval(car_(rest), env);
          if (is_true(v)) return v;
        }
        if (cdr_(rest) != VAL_NIL) die_bad_syntax("or");
        expr = car_(rest);
        continue;
      }
    }

    // Application.
    TRACE_APPLYING(link, expr);
    CallStep step = apply_operands<true>(eval_operand<false>(head, env, nullptr), rest, env, TRACE_HERE(link));
    if (!step.is_closure) return step.value;
    TRACE_POLL();
    expr = step.body;
    env = step.env;
  }
}
