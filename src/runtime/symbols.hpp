// The symbol table: one symbol name record per distinct name, found
// through 1024 djb2 buckets whose nodes live on the heap, plus the cache
// of the eleven keyword symbols that the evaluator and reader compare with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "value.hpp"

constexpr unsigned SYM_HASH_BITS = 10;
constexpr size_t SYM_HASH_SIZE = size_t(1) << SYM_HASH_BITS;

// Bucket node, a 16-byte heap record.
struct BucketNode {
  SymbolName* name;
  BucketNode* next;
};

extern BucketNode* sym_hash_buckets[SYM_HASH_SIZE];

// A length-prefixed name laid out like a symbol name record, made from a
// string literal at compile time.
template <size_t N>
struct CountedName {
  uint8_t length;
  char bytes[N - 1];
  constexpr CountedName(const char (&text)[N]) : length(N - 1), bytes{} {
    static_assert(N - 1 <= 255);
    for (size_t i = 0; i + 1 < N; i++) bytes[i] = text[i];
  }
};

// The one list of the keywords, in interning order. Each row gives the
// suffix of the cached symbol (sym_ID_val), the keyword's name and its
// role: FORM heads a special form, CLAUSE only marks a clause inside one
// (else, in cond). Adding a form takes a row here and its branch in eval.
#define KEYWORD_LIST(X)          \
  X(quote, "quote", FORM)        \
  X(if, "if", FORM)              \
  X(define, "define", FORM)      \
  X(setbang, "set!", FORM)       \
  X(lambda, "lambda", FORM)      \
  X(begin, "begin", FORM)        \
  X(let, "let", FORM)            \
  X(cond, "cond", FORM)          \
  X(and, "and", FORM)            \
  X(or, "or", FORM)              \
  X(else, "else", CLAUSE)

enum class KeywordRole { FORM, CLAUSE };

#define KEYWORD_ONE(id, name, role) +1
constexpr size_t KEYWORD_COUNT = 0 KEYWORD_LIST(KEYWORD_ONE);
#undef KEYWORD_ONE
#define KEYWORD_IS_FORM(id, name, role) +(KeywordRole::role == KeywordRole::FORM)
constexpr size_t KEYWORD_FORMS = 0 KEYWORD_LIST(KEYWORD_IS_FORM);
#undef KEYWORD_IS_FORM

#define KEYWORD_EXTERN(id, name, role) extern Value sym_##id##_val;
KEYWORD_LIST(KEYWORD_EXTERN)
#undef KEYWORD_EXTERN

// The range of the form keywords' words, and a gap within it that holds
// none of them: a head outside the range or inside the gap is no keyword,
// which saves a comparison per form on every application. A head beyond
// the range, the usual case, is told by the first test alone.
extern uint64_t keyword_low, keyword_span, keyword_gap_low, keyword_gap_span;

uint64_t symbol_hash(const unsigned char* name, size_t length);
Value intern_symbol(const unsigned char* name, size_t length);
Value intern_static(const uint8_t* counted_name);

// Interns the keywords and fills the cache.
void init_special_forms();
// Makes the table hold exactly the given symbols (their name records
// stay where they are; new bucket nodes come from the heap), then the
// keywords, found among them or interned anew, fill the cache. Used after
// a snapshot replaced the heap the old table lived in.
void rebuild_symbol_table(const Value* symbols, size_t count);
// The keywords' name records as start-up makes them, the first records of
// every run: each name (length byte first) and its record's offset from
// the start of the first chunk, in interning order.
struct KeywordRecordPlace {
  const uint8_t* counted_name;
  uint64_t offset;
};
void list_keyword_start_places(KeywordRecordPlace places[KEYWORD_COUNT]);
// Recomputes the range and its gap from the cache.
void refresh_keyword_bounds();

inline bool may_be_keyword(Value head) {
  return head - keyword_low <= keyword_span && head - keyword_gap_low >= keyword_gap_span;
}
