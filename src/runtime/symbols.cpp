#include "symbols.hpp"

#include <algorithm>
#include <iterator>
#include <cstring>

#include "heap.hpp"

BucketNode* sym_hash_buckets[SYM_HASH_SIZE];

Value sym_quote_val, sym_if_val, sym_define_val, sym_setbang_val, sym_lambda_val, sym_begin_val,
    sym_let_val, sym_cond_val, sym_and_val, sym_or_val, sym_else_val;

uint64_t keyword_low, keyword_span;

uint64_t symbol_hash(const unsigned char* name, size_t length) {
  uint64_t h = 5381;
  for (size_t i = 0; i < length; i++) h = h * 33 + name[i];
  return h;
}

Value intern_symbol(const unsigned char* name, size_t length) {
  BucketNode** head = &sym_hash_buckets[symbol_hash(name, length) & (SYM_HASH_SIZE - 1)];
  for (BucketNode* n = *head; n; n = n->next) {
    if (n->name->length == length && memcmp(n->name->name, name, length) == 0)
      return tag_record(n->name, TAG_SYM);
  }
  SymbolName* record = static_cast<SymbolName*>(heap_alloc(1 + length));
  record->length = uint8_t(length);
  memcpy(record->name, name, length);
  BucketNode* node = static_cast<BucketNode*>(heap_alloc(sizeof(BucketNode)));
  node->name = record;
  node->next = *head;
  *head = node;
  return tag_record(record, TAG_SYM);
}

Value intern_static(const uint8_t* counted_name) {
  return intern_symbol(counted_name + 1, counted_name[0]);
}

#define COUNTED(text) reinterpret_cast<const uint8_t*>("\x" #text)

static const uint8_t sf_quote[] = "\x05quote";
static const uint8_t sf_if[] = "\x02if";
static const uint8_t sf_define[] = "\x06" "define";
static const uint8_t sf_setbang[] = "\x04set!";
static const uint8_t sf_lambda[] = "\x06lambda";
static const uint8_t sf_begin[] = "\x05" "begin";
static const uint8_t sf_let[] = "\x03let";
static const uint8_t sf_cond[] = "\x04" "cond";
static const uint8_t sf_and[] = "\x03" "and";
static const uint8_t sf_or[] = "\x02or";
static const uint8_t sf_else[] = "\x04" "else";

void refresh_keyword_bounds() {
  const Value forms[] = {sym_quote_val, sym_if_val,    sym_define_val, sym_setbang_val,
                         sym_lambda_val, sym_begin_val, sym_let_val,    sym_cond_val,
                         sym_and_val,    sym_or_val};
  Value lo = *std::min_element(std::begin(forms), std::end(forms));
  Value hi = *std::max_element(std::begin(forms), std::end(forms));
  keyword_low = lo;
  keyword_span = hi - lo;
}

void init_special_forms() {
  sym_quote_val = intern_static(sf_quote);
  sym_if_val = intern_static(sf_if);
  sym_define_val = intern_static(sf_define);
  sym_setbang_val = intern_static(sf_setbang);
  sym_lambda_val = intern_static(sf_lambda);
  sym_begin_val = intern_static(sf_begin);
  sym_let_val = intern_static(sf_let);
  sym_cond_val = intern_static(sf_cond);
  sym_and_val = intern_static(sf_and);
  sym_or_val = intern_static(sf_or);
  sym_else_val = intern_static(sf_else);
  refresh_keyword_bounds();
}

void rebuild_symbol_table(const Value* symbols, size_t count) {
  for (BucketNode*& head : sym_hash_buckets) head = nullptr;
  for (size_t i = 0; i < count; i++) {
    SymbolName* record = symbol_of(symbols[i]);
    BucketNode** head = &sym_hash_buckets[symbol_hash(record->name, record->length) & (SYM_HASH_SIZE - 1)];
    BucketNode* node = static_cast<BucketNode*>(heap_alloc(sizeof(BucketNode)));
    node->name = record;
    node->next = *head;
    *head = node;
  }
  init_special_forms();
}
