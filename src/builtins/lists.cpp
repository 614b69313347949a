// Pairs and lists, type predicates and equality.
#include "../runtime/stack.hpp"
#include "args.hpp"
#include "lists.hpp"

static Value arg_pair(Value& args, BuiltinIndex who) {
  Value v = arg_any(args, who);
  if (__builtin_expect(!is_pair(v), 0)) bad_argument(who, v);
  return v;
}

Value bi_cons(Value args) {
  // Two statements rather than two nested calls: each arg_any takes the next argument, and C++
  // leaves the order of evaluation within one call open.
  Value a = arg_any(args, BI_CONS);
  Value d = arg_any(args, BI_CONS);
  return make_pair(a, d);
}

Value bi_car(Value args) { return op_car(arg_pair(args, BI_CAR)); }
Value bi_cdr(Value args) { return op_cdr(arg_pair(args, BI_CDR)); }

Value bi_nullp(Value args) { return op_nullp(arg_any(args, BI_NULLP)); }
Value bi_pairp(Value args) { return op_pairp(arg_any(args, BI_PAIRP)); }
Value bi_not(Value args) { return op_not(arg_any(args, BI_NOT)); }
// The operands already arrive as a list, so that list is the result and nothing is copied.
Value bi_list(Value args) { return args; }

Value bi_length(Value args) {
  return make_int(int64_t(proper_length(arg_any(args, BI_LENGTH), BI_LENGTH)));
}

Value bi_eqvp(Value args) {
  Value a = arg_any(args, BI_EQVP);
  Value b = arg_any(args, BI_EQVP);
  return op_eqvp(a, b);
}

// Structural equality of pairs; every other value equals only itself.
// Recurses into cars and loops along cdrs.
Value deep_equal(Value a, Value b) {
  // Each level of nesting in the cars takes a native stack frame; a long flat list takes none,
  // thanks to the loop.
  check_depth();
  for (;;) {
    // Ends the walk at a shared tail, or when both lists reach () together. With (1 2) against (1
    // 2 3), the third round has () against a pair and the next line gives #f.
    if (a == b) return VAL_TRUE;
    if (!is_pair(a) || !is_pair(b)) return VAL_FALSE;
    if (deep_equal(car_(a), car_(b)) == VAL_FALSE) return VAL_FALSE;
    a = cdr_(a);
    b = cdr_(b);
  }
}

Value bi_equalp(Value args) {
  Value a = arg_any(args, BI_EQUALP);
  Value b = arg_any(args, BI_EQUALP);
  return deep_equal(a, b);
}

Value bi_boolp(Value args) {
  Value v = arg_any(args, BI_BOOLP);
  return make_bool(v == VAL_TRUE || v == VAL_FALSE);
}

Value bi_symbolp(Value args) { return make_bool(is_symbol(arg_any(args, BI_SYMBOLP))); }
Value bi_procp(Value args) { return make_bool(is_procedure(arg_any(args, BI_PROCP))); }

// A copy of the first list whose last cdr is the second argument itself;
// the second argument alone when the list is empty.
Value bi_append(Value args) {
  Value list = arg_any(args, BI_APPEND);
  Value tail = arg_any(args, BI_APPEND);
  if (list == VAL_NIL) return tail;
  if (!is_pair(list)) bad_argument(BI_APPEND, list);
  Value head = make_pair(car_(list), VAL_NIL);
  Pair* last = pair_of(head);
  Value rest = cdr_(list);
  for (; is_pair(rest); rest = cdr_(rest)) {
    Value cell = make_pair(car_(rest), VAL_NIL);
    last->cdr = cell;
    last = pair_of(cell);
  }
  require_list_end(rest, list, BI_APPEND);
  last->cdr = tail;
  return head;
}

// list_reverse, with the end of the list checked in the same walk.
Value bi_reverse(Value args) {
  Value list = arg_any(args, BI_REVERSE);
  Value acc = VAL_NIL;
  Value rest = list;
  for (; is_pair(rest); rest = cdr_(rest)) acc = make_pair(car_(rest), acc);
  require_list_end(rest, list, BI_REVERSE);
  return acc;
}

Value bi_member(Value args) {
  Value x = arg_any(args, BI_MEMBER);
  Value list = arg_any(args, BI_MEMBER);
  Value rest = list;
  for (; is_pair(rest); rest = cdr_(rest))
    if (deep_equal(x, car_(rest)) == VAL_TRUE) return rest;
  require_list_end(rest, list, BI_MEMBER);
  return VAL_FALSE;
}

Value bi_assoc(Value args) {
  Value key = arg_any(args, BI_ASSOC);
  Value list = arg_any(args, BI_ASSOC);
  Value rest = list;
  for (; is_pair(rest); rest = cdr_(rest)) {
    Value entry = car_(rest);
    if (!is_pair(entry)) bad_argument(BI_ASSOC, list);  // the list, of which the entry is no argument
    if (deep_equal(key, car_(entry)) == VAL_TRUE) return entry;
  }
  require_list_end(rest, list, BI_ASSOC);
  return VAL_FALSE;
}

Value bi_listp(Value args) {
  Value list = arg_any(args, BI_LISTP);
  while (is_pair(list)) list = cdr_(list);
  return make_bool(list == VAL_NIL);
}
