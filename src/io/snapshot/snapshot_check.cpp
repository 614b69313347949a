#include "snapshot_check.hpp"

#include <cstring>
#include <sys/mman.h>

#include "../../builtins/registry.hpp"
#include "../../runtime/heap.hpp"
#include "../../runtime/records.hpp"
#include "../../runtime/symbols.hpp"
#include "../../runtime/sysmem.hpp"
#include "../../runtime/word_stack.hpp"

// The walk keeps one mark byte per 8-byte word of the image. A record's
// first word carries its kind, its other words INSIDE, so a second record
// reaching into the same words, or a word reached as two kinds, is caught;
// the mark also says the record was visited. Pairs and bindings are OPEN
// while the walk is on a path through them: meeting an OPEN one again is a
// cycle, which only a damaged image can hold (pairs never change, and a
// binding's next is always older than the binding).
namespace {

enum Mark : uint8_t {
  FREE,
  INSIDE,
  PAIR_OPEN,
  PAIR_DONE,
  SYMBOL,
  STRING,
  VECTOR,
  CLOSURE,
  BINDING_OPEN,
  BINDING_DONE,
};

enum Claim { CLAIM_NEW, CLAIM_SEEN, CLAIM_BAD };

constexpr size_t STACK_BYTES_LEAST = size_t(64) << 10;
constexpr size_t STACK_BYTES_MOST_AT_FIRST = size_t(2) << 20;

// A first size in step with the image: small images stay cheap, and a big
// one's long lists seldom need the stack to grow (and be copied).
size_t first_stack_bytes(uint64_t image_bytes) {
  size_t bytes = image_bytes / 16;
  if (bytes < STACK_BYTES_LEAST) return STACK_BYTES_LEAST;
  if (bytes > STACK_BYTES_MOST_AT_FIRST) return STACK_BYTES_MOST_AT_FIRST;
  return round_to_pages(bytes);
}

struct Walk {
  const unsigned char* image;
  uint64_t base;
  uint64_t words;   // image length in words
  uint8_t* marks;   // one per word
  WordStack pending;  // pairs to walk, claimed vectors and closures to open
  WordStack path;     // the pair walk: word << 1, plus 1 once its fields are pushed
  WordStack symbols;
};

// The image's bytes at word index `w`.
const unsigned char* record_at(const Walk& walk, uint64_t w) { return walk.image + 8 * w; }

// The word index of a record address, or false when it is not an aligned
// address inside the image.
bool word_of(const Walk& walk, uint64_t address, uint64_t* w) {
  uint64_t offset = address - walk.base;
  if ((address & 7) || offset >= 8 * walk.words) return false;
  *w = offset / 8;
  return true;
}

Claim claim(Walk& walk, uint64_t w, uint64_t size, Mark kind) {
  if (size > walk.words - w) return CLAIM_BAD;
  if (walk.marks[w] == kind) return CLAIM_SEEN;
  if (walk.marks[w] != FREE) return CLAIM_BAD;
  for (uint64_t i = 1; i < size; i++)
    if (walk.marks[w + i] != FREE) return CLAIM_BAD;
  walk.marks[w] = kind;
  if (size > 1) memset(walk.marks + w + 1, INSIDE, size - 1);
  return CLAIM_NEW;
}

bool claim_symbol(Walk& walk, Value v, uint64_t w) {
  switch (claim(walk, w, record_words(record_at(walk, w), KIND_SYMBOL), SYMBOL)) {
    case CLAIM_NEW: return word_stack_push(walk.symbols, v);
    case CLAIM_SEEN: return true;
    default: return false;
  }
}

bool claim_string(Walk& walk, uint64_t w) {
  return claim(walk, w, record_words(record_at(walk, w), KIND_STRING), STRING) != CLAIM_BAD;
}

// Vectors and closures hold values: once claimed they wait in `pending`
// to have their fields visited.
bool claim_holder(Walk& walk, Value v, uint64_t w, Mark kind) {
  uint64_t size = record_words(record_at(walk, w), RecordKind(tag_of(v)));
  switch (claim(walk, w, size, kind)) {
    case CLAIM_NEW: return word_stack_push(walk.pending, v);
    case CLAIM_SEEN: return true;
    default: return false;
  }
}

// Claims a record, leaving what it holds for later, so the walk never
// recurses.
__attribute__((noinline)) bool visit_record(Walk& walk, Value v) {
  uint64_t w;
  if (!word_of(walk, v & ~TAG_MASK, &w)) return false;
  switch (tag_of(v)) {
    case TAG_PAIR: return walk.marks[w] == PAIR_DONE || word_stack_push(walk.pending, v);
    case TAG_SYM: return claim_symbol(walk, v, w);
    case TAG_STRING: return claim_string(walk, w);
    case TAG_CLOSURE: return claim_holder(walk, v, w, CLOSURE);
    default: return claim_holder(walk, v, w, VECTOR);
  }
}

// Immediates are checked in place: integers are the common case.
inline bool visit_value(Walk& walk, Value v) {
  switch (tag_of(v)) {
    case TAG_INT: return true;
    case TAG_BUILTIN: return builtin_index(v) < BI_COUNT;
    case TAG_SPECIAL: return special_index(v) <= SPECIAL_VOID || is_port(v);
    default: return visit_record(walk, v);
  }
}

// Depth-first through pairs alone. A pair is OPEN while the walk is below
// it and DONE once everything under it is; its car is followed at once,
// its cdr waits on the path. A pair holding no pairs cannot lie on a cycle
// and is DONE at once.
//
// The walk is bound by memory latency: a waiting cdr is fetched early,
// together with the pairs of its list a few steps beyond it.
bool walk_pairs(Walk& walk, Value root) {
  // The walk's state is kept in locals: the marks are bytes, and a store
  // through a byte pointer could change any field of `walk`, which would
  // then be read again after every mark.
  uint8_t* const marks = walk.marks;
  const unsigned char* const image = walk.image;
  const uint64_t words = walk.words, base = walk.base;
  uint64_t* path = walk.path.items;
  size_t count = 0, capacity = walk.path.capacity;
  auto push_path = [&](uint64_t entry) {
    if (__builtin_expect(count == capacity, 0)) {
      walk.path.count = count;
      if (!word_stack_grow(walk.path)) return false;
      path = walk.path.items;
      capacity = walk.path.capacity;
    }
    path[count++] = entry;
    return true;
  };
  // The word index of a pair's address, false when it is not an aligned
  // address inside the image.
  auto pair_word = [&](Value v, uint64_t* w) {
    uint64_t offset = v - TAG_PAIR - base;
    *w = offset / 8;
    return !(offset & 7) && offset < 8 * words;
  };
  uint64_t w;
  if (!pair_word(root, &w)) return false;
  for (;;) {
    if (marks[w] != PAIR_DONE) {
      Value car = load_word(image + 8 * w), cdr = load_word(image + 8 * (w + 1));
      bool car_pair = is_pair(car), cdr_pair = is_pair(cdr);
      bool leaf = !car_pair && !cdr_pair;
      if (w + 1 >= words || marks[w] != FREE || marks[w + 1] != FREE) return false;
      marks[w] = leaf ? PAIR_DONE : PAIR_OPEN;
      marks[w + 1] = INSIDE;
      if (!leaf && !push_path(w << 1 | 1)) return false;
      if (cdr_pair) {
        uint64_t next;
        if (!pair_word(cdr, &next)) return false;
        __builtin_prefetch(image + 8 * next);
        prefetch_list_ahead(uint64_t(image + 8 * w), uint64_t(image + 8 * next));
        if (!car_pair) {  // straight on to the cdr, which would be popped next
          if (!visit_value(walk, car)) return false;
          w = next;
          continue;
        }
        if (!push_path(next << 1)) return false;
      } else if (!visit_value(walk, cdr)) {
        return false;
      }
      if (car_pair) {
        if (!pair_word(car, &w)) return false;
        continue;
      }
      if (!visit_value(walk, car)) return false;
    }
    // Next: the newest cdr still waiting; pairs above it are finished.
    for (;;) {
      if (!count) return true;
      uint64_t entry = path[--count];
      if (!(entry & 1)) {
        w = entry >> 1;
        break;
      }
      marks[entry >> 1] = PAIR_DONE;
    }
  }
}

// A binding chain up to its end or to a part already walked.
bool walk_chain(Walk& walk, uint64_t address) {
  uint64_t start = address;
  uint64_t w;
  while (address) {
    if (!word_of(walk, address, &w)) return false;
    if (walk.marks[w] == BINDING_DONE) break;
    const unsigned char* record = record_at(walk, w);
    if (claim(walk, w, record_words(record, KIND_BINDING), BINDING_OPEN) != CLAIM_NEW)
      return false;  // a cycle or an overlap
    bool sound = true;
    for_each_reference(
        record, KIND_BINDING,
        [&](uint64_t i) { sound = sound && visit_value(walk, load_word(record + 8 * i)); },
        [&](uint64_t i) { address = load_word(record + 8 * i); });
    if (!sound) return false;
  }
  for (uint64_t a = start; a && word_of(walk, a, &w) && walk.marks[w] == BINDING_OPEN;
       a = load_word(record_at(walk, w) + offsetof(Binding, next)))
    walk.marks[w] = BINDING_DONE;
  return true;
}

// The fields of a claimed closure or vector, or the pairs from a pair.
bool open_holder(Walk& walk, Value v) {
  if (is_pair(v)) return walk_pairs(walk, v);
  const unsigned char* record = record_at(walk, ((v & ~TAG_MASK) - walk.base) / 8);
  bool sound = true;
  for_each_reference(
      record, RecordKind(tag_of(v)),
      [&](uint64_t i) { sound = sound && visit_value(walk, load_word(record + 8 * i)); },
      [&](uint64_t i) { sound = sound && walk_chain(walk, load_word(record + 8 * i)); });
  return sound;
}

bool walk_all(Walk& walk, uint64_t env) {
  if (!walk_chain(walk, env)) return false;
  while (walk.pending.count)
    if (!open_holder(walk, walk.pending.items[--walk.pending.count])) return false;
  return true;
}

// Whether a symbol the walk listed has the name at `counted_name`.
bool is_listed_name(const Walk& walk, const uint8_t* counted_name) {
  for (uint64_t i = 0; i < walk.symbols.count; i++) {
    const unsigned char* record = walk.image + (walk.symbols.items[i] - TAG_SYM - walk.base);
    if (memcmp(record, counted_name, 1 + counted_name[0]) == 0) return true;
  }
  return false;
}

// Start-up makes the keywords' name records first, so an image saved as
// the heap stood begins with them, also those no restored body names
// (such as "define"). Each such record is listed too when it lies whole in
// the image, holds its name, meets no record the walk claimed and no
// listed symbol has its name: the resume then finds the keyword where
// every run has it, instead of interning it anew above the image.
bool list_start_keywords(Walk& walk) {
  KeywordRecordPlace places[KEYWORD_COUNT];
  list_keyword_start_places(places);
  for (const KeywordRecordPlace& place : places) {
    uint64_t w = place.offset / 8, size = words_for_bytes(symbol_record_size(place.counted_name[0]));
    if (w >= walk.words || size > walk.words - w) continue;
    if (memcmp(record_at(walk, w), place.counted_name, 1 + place.counted_name[0]) != 0) continue;
    if (is_listed_name(walk, place.counted_name)) continue;
    if (claim(walk, w, size, SYMBOL) != CLAIM_NEW) continue;
    if (!word_stack_push(walk.symbols, walk.base + 8 * w + TAG_SYM)) return false;
  }
  return true;
}

}  // namespace

void free_image_symbols(ImageSymbols* symbols) {
  if (symbols->items) munmap(symbols->items, symbols->mapped_bytes);
  *symbols = {};
}

bool check_image_and_list_symbols(const unsigned char* image, uint64_t base, uint64_t used,
                                  uint64_t env, ImageSymbols* symbols) {
  size_t first = first_stack_bytes(used);
  Walk walk{image, base, used / 8, nullptr, {}, {}, {}};
  walk.pending.first_bytes = walk.path.first_bytes = first;
  walk.symbols.first_bytes = STACK_BYTES_LEAST;
  uint64_t marks_size = round_to_pages(walk.words);
  void* marks = map_huge_aligned(marks_size);
  if (!marks) return false;
  walk.marks = static_cast<uint8_t*>(marks);
  bool sound = walk_all(walk, env) && list_start_keywords(walk);
  munmap(marks, marks_size);
  word_stack_release(walk.pending);
  word_stack_release(walk.path);
  if (!sound) {
    word_stack_release(walk.symbols);
    return false;
  }
  *symbols = {walk.symbols.items, walk.symbols.count, walk.symbols.capacity * sizeof(uint64_t)};
  return true;
}
