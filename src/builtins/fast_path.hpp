// The builtins the evaluator computes in place (builtin_inline), and the
// small functions that compute them, which their handlers call as well,
// so that each builtin's logic exists once. An op_ function takes argument
// words already known to be of the kinds the builtin takes.
#pragma once

#include <cstdint>

#include "../runtime/records.hpp"
#include "../runtime/value.hpp"
#include "registry.hpp"

// An integer word holds n << 3 with zero tag bits, so the word of a sum or
// difference is the sum or difference of the words, wrapped modulo 2^61
// like make_int; and words order like the integers they hold.
inline Value op_add(Value a, Value b) { return a + b; }
inline Value op_sub(Value a, Value b) { return a - b; }
inline Value op_mul(Value a, Value b) {
  return make_int(int64_t(uint64_t(int_of(a)) * uint64_t(int_of(b))));  // wraps, no overflow
}
inline Value op_eq(Value a, Value b) { return make_bool(a == b); }
inline Value op_lt(Value a, Value b) { return make_bool(int64_t(a) < int64_t(b)); }
inline Value op_gt(Value a, Value b) { return make_bool(int64_t(a) > int64_t(b)); }
inline Value op_le(Value a, Value b) { return make_bool(int64_t(a) <= int64_t(b)); }
inline Value op_ge(Value a, Value b) { return make_bool(int64_t(a) >= int64_t(b)); }
inline Value op_zerop(Value n) { return make_bool(n == make_int(0)); }

inline Value op_car(Value pair) { return car_(pair); }
inline Value op_cdr(Value pair) { return cdr_(pair); }
inline Value op_nullp(Value v) { return make_bool(v == VAL_NIL); }
inline Value op_pairp(Value v) { return make_bool(is_pair(v)); }
inline Value op_not(Value v) { return make_bool(is_false(v)); }
inline Value op_eqvp(Value a, Value b) { return make_bool(a == b); }

// Starts the load of the record a value taken from a list or a vector
// points to: such a value is most often taken apart next, and records made
// long ago are seldom in the cache.
inline void hint_record(Value v) {
  if (refers_to_record(v)) __builtin_prefetch(record_of(v));
}

// The element slot of `vector` at index `k`; null when k lies outside it.
inline Value* op_vector_slot(Vector* vector, int64_t k) {
  return uint64_t(k) < vector->count ? &vector->elements[k] : nullptr;
}

// Computes builtin `index` on the `n` argument values `v` when they are of
// the kinds the builtin takes, giving the result its handler would give,
// and returns true. Anything else (a bad argument included) it declines,
// returning false, and leaves to the handler.
inline bool builtin_inline(uint64_t index, const Value* v, int n, Value& result) {
  bool two_ints = n >= 2 && is_int(v[0] | v[1]);  // both tags zero
  switch (index) {
    case BI_ADD:
      if (n != 2 || !two_ints) return false;
      result = op_add(v[0], v[1]);
      return true;
    case BI_SUB:
      if (n != 2 || !two_ints) return false;
      result = op_sub(v[0], v[1]);
      return true;
    case BI_MUL:
      if (n != 2 || !two_ints) return false;
      result = op_mul(v[0], v[1]);
      return true;
    // The comparisons read their first two arguments only.
    case BI_EQ:
      if (!two_ints) return false;
      result = op_eq(v[0], v[1]);
      return true;
    case BI_LT:
      if (!two_ints) return false;
      result = op_lt(v[0], v[1]);
      return true;
    case BI_GT:
      if (!two_ints) return false;
      result = op_gt(v[0], v[1]);
      return true;
    case BI_LE:
      if (!two_ints) return false;
      result = op_le(v[0], v[1]);
      return true;
    case BI_GE:
      if (!two_ints) return false;
      result = op_ge(v[0], v[1]);
      return true;
    case BI_CAR:
      if (n < 1 || !is_pair(v[0])) return false;
      result = op_car(v[0]);
      hint_record(result);
      return true;
    case BI_CDR:
      if (n < 1 || !is_pair(v[0])) return false;
      result = op_cdr(v[0]);
      hint_record(result);
      return true;
    case BI_NULLP:
      if (n < 1) return false;
      result = op_nullp(v[0]);
      return true;
    case BI_PAIRP:
      if (n < 1) return false;
      result = op_pairp(v[0]);
      return true;
    case BI_NOT:
      if (n < 1) return false;
      result = op_not(v[0]);
      return true;
    case BI_EQVP:
      if (n < 2) return false;
      result = op_eqvp(v[0], v[1]);
      return true;
    case BI_ZEROP:
      if (n < 1 || !is_int(v[0])) return false;
      result = op_zerop(v[0]);
      return true;
    case BI_VECREF: {
      if (n < 2 || !is_vector(v[0]) || !is_int(v[1])) return false;
      Value* slot = op_vector_slot(vector_of(v[0]), int_of(v[1]));
      if (!slot) return false;
      result = *slot;
      hint_record(result);
      return true;
    }
    case BI_VECSET: {
      if (n != 3 || !is_vector(v[0]) || !is_int(v[1])) return false;
      Value* slot = op_vector_slot(vector_of(v[0]), int_of(v[1]));
      if (!slot) return false;
      *slot = v[2];
      result = VAL_VOID;
      return true;
    }
    default:
      return false;
  }
}
