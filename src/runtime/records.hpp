// What every walk over the heap asks of a record: how many words it
// covers and which of them refer to other records. Records carry no
// header, so a record's kind is known only from the reference that
// reaches it: the tag of a Value, or, for the plain addresses in a
// Binding's `next` and a Closure's `env`, the field itself. The snapshot
// check, the compacting save and the save's unit test all ask here, so no
// two walks can disagree about a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "env.hpp"
#include "value.hpp"

// Whether `v` refers to a record (of kind RecordKind(tag_of(v))) rather
// than holding its datum in itself.
constexpr bool refers_to_record(Value v) {
  constexpr unsigned RECORD_TAGS = 0xFF & ~(1u << TAG_INT | 1u << TAG_BUILTIN | 1u << TAG_SPECIAL);  // a bit a tag
  return (RECORD_TAGS >> tag_of(v)) & 1;
}

// The kinds of heap record a reference can reach. Those a Value refers to
// take their tag's number; a Binding, reached only through plain
// addresses, takes a number no record tag has. Every kind fits in the
// three free low bits of a record's address, where the walks keep it.
enum RecordKind : uint64_t {
  KIND_PAIR = TAG_PAIR,
  KIND_SYMBOL = TAG_SYM,
  KIND_CLOSURE = TAG_CLOSURE,
  KIND_BINDING = 4,
  KIND_STRING = TAG_STRING,
  KIND_VECTOR = TAG_VECTOR,
};
static_assert(KIND_BINDING <= TAG_MASK && !refers_to_record(KIND_BINDING));

// The 8-byte word at `p`, which need not be aligned.
inline uint64_t load_word(const void* p) {
  uint64_t x;
  memcpy(&x, p, 8);
  return x;
}

// What record_words gives for a length or count no record can have: more
// words than any heap holds.
constexpr uint64_t RECORD_WORDS_TOO_MANY = uint64_t(1) << 61;

constexpr uint64_t words_for_bytes(uint64_t bytes) { return (bytes + 7) / 8; }

// Words the record of `kind` at `record` covers, its padding included.
// Reads nothing but the record's first word (its first byte for a
// symbol), so a walk over untrusted bytes needs only that word in bounds,
// and the figure never wraps around: a length or count no record can have
// gives RECORD_WORDS_TOO_MANY.
inline uint64_t record_words(const unsigned char* record, RecordKind kind) {
  switch (kind) {
    case KIND_PAIR: return sizeof(Pair) / 8;
    case KIND_CLOSURE: return sizeof(Closure) / 8;
    case KIND_BINDING: return sizeof(Binding) / 8;
    case KIND_SYMBOL: return words_for_bytes(symbol_record_size(record[0]));
    case KIND_STRING: {
      uint64_t length = load_word(record);
      return length <= MAX_RECORD_ITEMS ? words_for_bytes(string_record_size(length))
                                        : RECORD_WORDS_TOO_MANY;
    }
    default: {  // KIND_VECTOR
      uint64_t count = load_word(record);
      return count <= MAX_RECORD_ITEMS ? words_for_bytes(vector_record_size(count))
                                       : RECORD_WORDS_TOO_MANY;
    }
  }
}

// Whether the record of `kind` at `record` refers to others.
inline bool record_holds_references(const unsigned char* record, RecordKind kind) {
  return kind != KIND_SYMBOL && kind != KIND_STRING &&
         !(kind == KIND_VECTOR && load_word(record) == 0);
}

// Calls on_value(i) for each word i of the record at `record` that holds a
// Value, and on_chain(i) for the word that holds a Binding address (the
// `env` of a closure, the `next` of a binding). The other words hold no
// references: a vector's count, the bytes of strings and symbol names.
// Fields are met last first: the walks take the newest entry off their
// stack next, so a car is walked before its cdr and a binding's value
// before the rest of its chain, and a list of lists or a chain of bindings
// to closures keeps the stack short.
template <typename OnValue, typename OnChain>
void for_each_reference(const unsigned char* record, RecordKind kind, OnValue on_value,
                        OnChain on_chain) {
  static_assert(offsetof(Pair, car) == 0 && offsetof(Pair, cdr) == 8);
  static_assert(offsetof(Closure, body) == 8 && offsetof(Closure, env) == 16);
  static_assert(offsetof(Binding, value) == 8 && offsetof(Binding, next) == 16);
  switch (kind) {
    case KIND_PAIR:
      on_value(1);
      on_value(0);
      return;
    case KIND_CLOSURE:
    case KIND_BINDING:
      on_chain(2);
      on_value(1);
      on_value(0);
      return;
    case KIND_SYMBOL:
    case KIND_STRING:
      return;
    default: {  // KIND_VECTOR
      uint64_t count = load_word(record);
      for (uint64_t i = count; i >= 1; i--) on_value(i);
    }
  }
}

// A walk along a list waits on memory: a pair's address is known only once
// the pair before it has been read. A list is made one element per step
// of a loop, so its pairs tend to lie at even intervals, and the pair a
// few intervals beyond `next` (the cdr of the pair at `pair`) is fetched
// early. The guess may lie anywhere, and a prefetch never faults, so the
// addresses are plain integers.
inline void prefetch_list_ahead(uint64_t pair, uint64_t next) {
  constexpr uint64_t LIST_LOOKAHEAD = 16;
  __builtin_prefetch(reinterpret_cast<const void*>(next + LIST_LOOKAHEAD * (next - pair)));
}
