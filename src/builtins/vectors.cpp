// Vectors: the only data changed in place ("vector-set!"). Elements are
// stored as given, so a Pair, String or Vector put in a vector is shared,
// not copied. Indexes are checked against the count.
#include "args.hpp"

// A new Vector of the `count` elements of `list`, in order.
static Value vector_from_list(Value list, uint64_t count) {
  Vector* v = alloc_vector(count);
  for (uint64_t i = 0; i < count; i++, list = cdr_(list)) v->elements[i] = car_(list);
  return tag_record(v, TAG_VECTOR);
}

// The vector and an index within it, taken off the argument list.
static Value* arg_element(Value& args, BuiltinIndex who) {
  Vector* v = arg_vector(args, who);
  Value k = arg_int_word(args, who);
  Value* slot = op_vector_slot(v, int_of(k));
  if (__builtin_expect(!slot, 0)) bad_argument(who, k);
  return slot;
}

// The argument list is proper (application and "apply" make sure of it).
Value bi_vector(Value args) { return vector_from_list(args, proper_length(args, BI_VECTOR)); }

Value bi_vecref(Value args) { return *arg_element(args, BI_VECREF); }

Value bi_vecset(Value args) {
  Value* slot = arg_element(args, BI_VECSET);
  *slot = arg_any(args, BI_VECSET);
  return VAL_VOID;
}

Value bi_veclen(Value args) { return make_int(int64_t(arg_vector(args, BI_VECLEN)->count)); }

Value bi_vecp(Value args) { return make_bool(is_vector(arg_any(args, BI_VECP))); }

// The fill value is required; every element holds that same value.
Value bi_makevec(Value args) {
  int64_t n = arg_int(args, BI_MAKEVEC);
  Value fill = arg_any(args, BI_MAKEVEC);
  if (n < 0) bad_argument(BI_MAKEVEC, make_int(n));
  Vector* v = alloc_vector(uint64_t(n));
  for (int64_t i = 0; i < n; i++) v->elements[i] = fill;
  return tag_record(v, TAG_VECTOR);
}

// Built from the last element back, so the list comes out in order.
Value bi_vectolist(Value args) {
  Vector* v = arg_vector(args, BI_VECTOLIST);
  Value list = VAL_NIL;
  for (uint64_t i = v->count; i > 0; i--) list = make_pair(v->elements[i - 1], list);
  return list;
}

Value bi_listtovec(Value args) {
  Value list = arg_any(args, BI_LISTTOVEC);
  return vector_from_list(list, proper_length(list, BI_LISTTOVEC));
}
