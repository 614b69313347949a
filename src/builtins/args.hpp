// Argument helpers for builtin handlers. Each takes the next argument off
// the list, checks its tag and fails with "bad argument to NAME" when the
// argument is missing or of a kind the builtin cannot use. A failure names
// the argument refused (VAL_VOID for a missing one), for the traced build's
// report of the error.
#pragma once

#include "../runtime/errors.hpp"
#include "../runtime/heap.hpp"
#include "../runtime/value.hpp"
#include "fast_path.hpp"
#include "registry.hpp"

[[noreturn]] inline void bad_argument(BuiltinIndex who, Value refused) { die_bad_argument(bi_names[who], refused); }

inline Value arg_any(Value& args, BuiltinIndex who) {
  if (__builtin_expect(!is_pair(args), 0)) bad_argument(who, VAL_VOID);
  Value v = car_(args);
  args = cdr_(args);
  return v;
}

// The integer's word (n << 3), for the op_ functions of fast_path.hpp.
inline Value arg_int_word(Value& args, BuiltinIndex who) {
  Value v = arg_any(args, who);
  if (__builtin_expect(!is_int(v), 0)) bad_argument(who, v);
  return v;
}

inline int64_t arg_int(Value& args, BuiltinIndex who) { return int_of(arg_int_word(args, who)); }

inline String* arg_string(Value& args, BuiltinIndex who) {
  Value v = arg_any(args, who);
  if (__builtin_expect(!is_string(v), 0)) bad_argument(who, v);
  return string_of(v);
}

inline Vector* arg_vector(Value& args, BuiltinIndex who) {
  Value v = arg_any(args, who);
  if (__builtin_expect(!is_vector(v), 0)) bad_argument(who, v);
  return vector_of(v);
}

// The end `tail` of the argument `list` a builtin has walked: anything but
// the empty list makes the list a bad argument.
inline void require_list_end(Value tail, Value list, BuiltinIndex who) {
  if (__builtin_expect(tail != VAL_NIL, 0)) bad_argument(who, list);
}

// Number of elements of a proper list.
inline uint64_t proper_length(Value list, BuiltinIndex who) {
  uint64_t n = 0;
  Value tail = list;
  while (is_pair(tail)) {
    n++;
    tail = cdr_(tail);
  }
  require_list_end(tail, list, who);
  return n;
}
