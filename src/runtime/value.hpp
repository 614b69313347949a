// Value encoding and heap record layouts.
//
// Every Scheme datum is one 64-bit word. The low three bits are the tag:
//
//   tag  constant      word
//   ---  ------------  ----------------------------------------------
//    0   TAG_INT       integer n as n << 3 (61-bit two's complement)
//    1   TAG_PAIR      address of a Pair            + 1
//    2   TAG_SYM       address of a symbol name     + 2
//    3   TAG_CLOSURE   address of a Closure         + 3
//    4   TAG_BUILTIN   builtin index << 3           + 4
//    5   TAG_SPECIAL   special index << 3           + 5
//    6   TAG_STRING    address of a String          + 6
//    7   TAG_VECTOR    address of a Vector          + 7
//
// Special words:
//
//   index      word          meaning
//   ---------  ------------  -------------------------------
//   0          5  VAL_NIL    the empty list
//   1         13  VAL_TRUE   #t
//   2         21  VAL_FALSE  #f
//   3         29  VAL_VOID   no value (the REPL prints nothing)
//   1000 + d   8005 + 8d     output port on file descriptor d
//
// Records start on multiples of 8 and are never moved or freed, so a
// record's word is its address plus the tag. The layouts below are also
// the byte layout of a heap snapshot.
#pragma once

#include <cstddef>
#include <cstdint>

using Value = uint64_t;

constexpr uint64_t TAG_MASK = 7;
constexpr uint64_t TAG_INT = 0;
constexpr uint64_t TAG_PAIR = 1;
constexpr uint64_t TAG_SYM = 2;
constexpr uint64_t TAG_CLOSURE = 3;
constexpr uint64_t TAG_BUILTIN = 4;
constexpr uint64_t TAG_SPECIAL = 5;
constexpr uint64_t TAG_STRING = 6;
constexpr uint64_t TAG_VECTOR = 7;

constexpr uint64_t SPECIAL_NIL = 0;
constexpr uint64_t SPECIAL_TRUE = 1;
constexpr uint64_t SPECIAL_FALSE = 2;
constexpr uint64_t SPECIAL_VOID = 3;
constexpr uint64_t PORT_SPECIAL_BASE = 1000;

constexpr Value make_special(uint64_t index) { return (index << 3) | TAG_SPECIAL; }

constexpr Value VAL_NIL = make_special(SPECIAL_NIL);
constexpr Value VAL_TRUE = make_special(SPECIAL_TRUE);
constexpr Value VAL_FALSE = make_special(SPECIAL_FALSE);
constexpr Value VAL_VOID = make_special(SPECIAL_VOID);

constexpr int64_t INT_MIN61 = -(int64_t(1) << 60);
constexpr int64_t INT_MAX61 = (int64_t(1) << 60) - 1;

constexpr uint64_t tag_of(Value v) { return v & TAG_MASK; }

// ---- records --------------------------------------------------------------

struct Pair {
  Value car;
  Value cdr;
};

struct Binding;  // env.hpp

struct Closure {
  Value params;  // parameter list as written
  Value body;    // one expression (see wrap_begin)
  Binding* env;  // captured chain, a plain address; null when empty
};

struct String {
  uint64_t length;
  unsigned char bytes[];  // `length` bytes, no terminator
};

struct Vector {
  uint64_t count;
  Value elements[];
};

// Symbol name record: one length byte, then the name's bytes.
struct SymbolName {
  uint8_t length;
  unsigned char name[];
};

static_assert(sizeof(Pair) == 16);
static_assert(sizeof(Closure) == 24);
static_assert(sizeof(String) == 8);
static_assert(sizeof(Vector) == 8);

// Bytes a record of each variable-length kind occupies, before rounding
// (records.hpp gives every kind's size in words).
constexpr uint64_t symbol_record_size(uint64_t length) { return 1 + length; }
constexpr uint64_t string_record_size(uint64_t length) { return 8 + length; }
constexpr uint64_t vector_record_size(uint64_t count) { return 8 + 8 * count; }
// Largest count or length a string or vector may have, whose record size
// cannot overflow 64 bits.
constexpr uint64_t MAX_RECORD_ITEMS = uint64_t(1) << 56;

// ---- integers -------------------------------------------------------------

constexpr bool is_int(Value v) { return tag_of(v) == TAG_INT; }
// Keeps the low 61 bits: results outside the range wrap modulo 2^61.
constexpr Value make_int(int64_t n) { return uint64_t(n) << 3; }
constexpr int64_t int_of(Value v) { return int64_t(v) >> 3; }

// ---- specials and ports ---------------------------------------------------

constexpr bool is_special(Value v) { return tag_of(v) == TAG_SPECIAL; }
constexpr uint64_t special_index(Value v) { return v >> 3; }
constexpr bool is_false(Value v) { return v == VAL_FALSE || v == VAL_NIL; }
constexpr bool is_true(Value v) { return !is_false(v); }
constexpr Value make_bool(bool b) { return b ? VAL_TRUE : VAL_FALSE; }

constexpr bool is_port(Value v) {
  return is_special(v) && special_index(v) >= PORT_SPECIAL_BASE;
}
constexpr Value make_port(uint64_t fd) { return make_special(PORT_SPECIAL_BASE + fd); }
constexpr uint64_t port_fd(Value v) { return special_index(v) - PORT_SPECIAL_BASE; }

// ---- builtins -------------------------------------------------------------

constexpr bool is_builtin(Value v) { return tag_of(v) == TAG_BUILTIN; }
constexpr Value make_builtin(uint64_t index) { return (index << 3) | TAG_BUILTIN; }
constexpr uint64_t builtin_index(Value v) { return v >> 3; }

// ---- heap references ------------------------------------------------------

inline void* record_of(Value v) { return reinterpret_cast<void*>(v & ~TAG_MASK); }
inline Value tag_record(const void* p, uint64_t tag) {
  return reinterpret_cast<uint64_t>(p) | tag;
}

// A checked build (BW_CHECKED_ACCESS) stops at a cast of a word to a
// record of another kind than its tag says; elsewhere the check is free.
#ifdef BW_CHECKED_ACCESS
[[noreturn]] void die_wrong_record(Value v, uint64_t tag);  // errors.cpp
inline void check_record_tag(Value v, uint64_t tag) {
  if (__builtin_expect(tag_of(v) != tag, 0)) die_wrong_record(v, tag);
}
#else
inline void check_record_tag(Value, uint64_t) {}
#endif

inline bool is_pair(Value v) { return tag_of(v) == TAG_PAIR; }
inline Pair* pair_of(Value v) {
  check_record_tag(v, TAG_PAIR);
  return reinterpret_cast<Pair*>(v - TAG_PAIR);
}
inline Value car_(Value v) { return pair_of(v)->car; }
inline Value cdr_(Value v) { return pair_of(v)->cdr; }

inline bool is_symbol(Value v) { return tag_of(v) == TAG_SYM; }
inline SymbolName* symbol_of(Value v) {
  check_record_tag(v, TAG_SYM);
  return reinterpret_cast<SymbolName*>(v - TAG_SYM);
}

inline bool is_closure(Value v) { return tag_of(v) == TAG_CLOSURE; }
inline Closure* closure_of(Value v) {
  check_record_tag(v, TAG_CLOSURE);
  return reinterpret_cast<Closure*>(v - TAG_CLOSURE);
}

inline bool is_string(Value v) { return tag_of(v) == TAG_STRING; }
inline String* string_of(Value v) {
  check_record_tag(v, TAG_STRING);
  return reinterpret_cast<String*>(v - TAG_STRING);
}

inline bool is_vector(Value v) { return tag_of(v) == TAG_VECTOR; }
inline Vector* vector_of(Value v) {
  check_record_tag(v, TAG_VECTOR);
  return reinterpret_cast<Vector*>(v - TAG_VECTOR);
}

inline bool is_procedure(Value v) { return is_closure(v) || is_builtin(v); }

// The printer marks a vector it is inside of by setting this bit of its
// count, so that a vector reached again through itself prints as a cycle.
// Counts never come near it: a vector that large could not be allocated.
constexpr uint64_t VECTOR_PRINT_MARK = uint64_t(1) << 63;
