// Builtins that call a procedure: map, filter, fold-left, for-each, apply.
// Each call of the procedure gets an argument list of its own, made for
// that call alone, since the procedure may keep it ("list" returns it).
// A procedure that is neither a closure nor a builtin yields void for
// every call (apply_proc_raw), which is no error here.
//
// The list walks check properness at the end of the walk they already do:
// a list that does not end in the empty list is a bad argument, reported
// once the elements before its tail have been visited.
#include "../eval/eval.hpp"
#include "args.hpp"

static Value call_with_one(Value proc, Value x) {
  return apply_proc_raw(proc, make_pair(x, VAL_NIL));
}

Value bi_map(Value args) {
  Value proc = arg_any(args, BI_MAP);
  Value list = arg_any(args, BI_MAP);
  Value acc = VAL_NIL;
  Value rest = list;
  for (; is_pair(rest); rest = cdr_(rest)) {
    Value r = call_with_one(proc, car_(rest));
    acc = make_pair(r, acc);
  }
  require_list_end(rest, list, BI_MAP);
  return list_reverse(acc);
}

// Drops an element only when the result is exactly #f: the empty list and
// void keep it.
Value bi_filter(Value args) {
  Value proc = arg_any(args, BI_FILTER);
  Value list = arg_any(args, BI_FILTER);
  Value acc = VAL_NIL;
  Value rest = list;
  for (; is_pair(rest); rest = cdr_(rest)) {
    Value x = car_(rest);
    if (call_with_one(proc, x) != VAL_FALSE) acc = make_pair(x, acc);
  }
  require_list_end(rest, list, BI_FILTER);
  return list_reverse(acc);
}

// Each call gets (accumulator element); its result is the next accumulator.
Value bi_foldl(Value args) {
  Value proc = arg_any(args, BI_FOLDL);
  Value acc = arg_any(args, BI_FOLDL);
  Value list = arg_any(args, BI_FOLDL);
  Value rest = list;
  for (; is_pair(rest); rest = cdr_(rest))
    acc = apply_proc_raw(proc, make_pair(acc, make_pair(car_(rest), VAL_NIL)));
  require_list_end(rest, list, BI_FOLDL);
  return acc;
}

Value bi_foreach(Value args) {
  Value proc = arg_any(args, BI_FOREACH);
  Value list = arg_any(args, BI_FOREACH);
  Value rest = list;
  for (; is_pair(rest); rest = cdr_(rest)) call_with_one(proc, car_(rest));
  require_list_end(rest, list, BI_FOREACH);
  return VAL_VOID;
}

// The list itself becomes the argument list, so it must be proper before
// any handler walks it.
Value bi_apply(Value args) {
  Value proc = arg_any(args, BI_APPLY);
  Value list = arg_any(args, BI_APPLY);
  proper_length(list, BI_APPLY);
  return apply_proc_raw(proc, list);
}
