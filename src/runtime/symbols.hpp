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

extern Value sym_quote_val, sym_if_val, sym_define_val, sym_setbang_val, sym_lambda_val,
    sym_begin_val, sym_let_val, sym_cond_val, sym_and_val, sym_or_val, sym_else_val;

// Bounds of the ten form keywords' words: a head outside them is no
// keyword, which saves ten comparisons per application.
extern uint64_t keyword_low, keyword_span;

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
// Recomputes keyword_low and keyword_span from the cache.
void refresh_keyword_bounds();

inline bool may_be_keyword(Value head) { return head - keyword_low <= keyword_span; }
