#include "symbols.hpp"

#include <algorithm>
#include <cstring>

#include "heap.hpp"
#include "records.hpp"

BucketNode* sym_hash_buckets[SYM_HASH_SIZE];

#define KEYWORD_DEFINE(id, name, role) Value sym_##id##_val;
KEYWORD_LIST(KEYWORD_DEFINE)
#undef KEYWORD_DEFINE

uint64_t keyword_low, keyword_span, keyword_gap_low, keyword_gap_span;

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
  SymbolName* record = static_cast<SymbolName*>(heap_alloc(symbol_record_size(length)));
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

#define KEYWORD_NAME(id, name, role) static constexpr CountedName kw_##id{name};
KEYWORD_LIST(KEYWORD_NAME)
#undef KEYWORD_NAME

// One range over the form keywords' words, less the widest gap between
// two of them. After a resume the keywords the image holds lie together
// near its start, and those it lacks (no restored body names them) are
// interned anew above it: the range alone would take in every symbol of
// the image, the builtins' among them.
void refresh_keyword_bounds() {
  Value words[KEYWORD_FORMS];
  size_t n = 0;
#define KEYWORD_WORD(id, name, role) \
  if (KeywordRole::role == KeywordRole::FORM) words[n++] = sym_##id##_val;
  KEYWORD_LIST(KEYWORD_WORD)
#undef KEYWORD_WORD
  std::sort(words, words + n);
  size_t cut = 1;
  for (size_t i = 1; i < n; i++)
    if (words[i] - words[i - 1] > words[cut] - words[cut - 1]) cut = i;
  keyword_low = words[0];
  keyword_span = words[n - 1] - words[0];
  keyword_gap_low = words[cut - 1] + 1;
  keyword_gap_span = words[cut] - keyword_gap_low;
}

void list_keyword_start_places(KeywordRecordPlace places[KEYWORD_COUNT]) {
  size_t i = 0;
  uint64_t offset = 0;
  // Each keyword takes its name record, then its bucket node.
#define KEYWORD_PLACE(id, name, role)      \
  places[i++] = {&kw_##id.length, offset}; \
  offset += 8 * words_for_bytes(symbol_record_size(kw_##id.length)) + sizeof(BucketNode);
  KEYWORD_LIST(KEYWORD_PLACE)
#undef KEYWORD_PLACE
}

void init_special_forms() {
#define KEYWORD_INTERN(id, name, role) sym_##id##_val = intern_static(&kw_##id.length);
  KEYWORD_LIST(KEYWORD_INTERN)
#undef KEYWORD_INTERN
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
