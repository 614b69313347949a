#include "snapshot_check.hpp"

#include <cstring>
#include <sys/mman.h>

#include "../../builtins/registry.hpp"
#include "../../runtime/heap.hpp"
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

uint64_t load_word(const Walk& k, uint64_t w) {
  uint64_t x;
  memcpy(&x, k.image + 8 * w, 8);
  return x;
}

// The word index of a record address, or false when it is not an aligned
// address inside the image.
bool word_of(const Walk& k, uint64_t address, uint64_t* w) {
  uint64_t offset = address - k.base;
  if ((address & 7) || offset >= 8 * k.words) return false;
  *w = offset / 8;
  return true;
}

Claim claim(Walk& k, uint64_t w, uint64_t size, Mark kind) {
  if (size > k.words - w) return CLAIM_BAD;
  if (k.marks[w] == kind) return CLAIM_SEEN;
  if (k.marks[w] != FREE) return CLAIM_BAD;
  for (uint64_t i = 1; i < size; i++)
    if (k.marks[w + i] != FREE) return CLAIM_BAD;
  k.marks[w] = kind;
  if (size > 1) memset(k.marks + w + 1, INSIDE, size - 1);
  return CLAIM_NEW;
}

bool claim_symbol(Walk& k, Value v, uint64_t w) {
  uint64_t length = k.image[8 * w];
  switch (claim(k, w, (1 + length + 7) / 8, SYMBOL)) {
    case CLAIM_NEW: return push(k.symbols, v);
    case CLAIM_SEEN: return true;
    default: return false;
  }
}

bool claim_string(Walk& k, uint64_t w) {
  uint64_t length = load_word(k, w);
  if (length > 8 * (k.words - w - 1)) return false;
  return claim(k, w, 1 + (length + 7) / 8, STRING) != CLAIM_BAD;
}

// Vectors and closures hold values: once claimed they wait in `pending`
// to have their fields visited.
bool claim_holder(Walk& k, Value v, uint64_t w, uint64_t size, Mark kind) {
  switch (claim(k, w, size, kind)) {
    case CLAIM_NEW: return push(k.pending, v);
    case CLAIM_SEEN: return true;
    default: return false;
  }
}

// Claims a record, leaving what it holds for later, so the walk never
// recurses.
__attribute__((noinline)) bool visit_record(Walk& k, Value v) {
  uint64_t w;
  if (!word_of(k, v & ~TAG_MASK, &w)) return false;
  switch (tag_of(v)) {
    case TAG_PAIR: return k.marks[w] == PAIR_DONE || push(k.pending, v);
    case TAG_SYM: return claim_symbol(k, v, w);
    case TAG_STRING: return claim_string(k, w);
    case TAG_CLOSURE: return claim_holder(k, v, w, 3, CLOSURE);
    default: {
      uint64_t count = load_word(k, w);
      if (count > k.words - w - 1) return false;
      return claim_holder(k, v, w, 1 + count, VECTOR);
    }
  }
}

// Immediates are checked in place: integers are the common case.
inline bool visit_value(Walk& k, Value v) {
  switch (tag_of(v)) {
    case TAG_INT: return true;
    case TAG_BUILTIN: return builtin_index(v) < BI_COUNT;
    case TAG_SPECIAL: return special_index(v) <= SPECIAL_VOID || is_port(v);
    default: return visit_record(k, v);
  }
}

// Depth-first through pairs alone. A pair is OPEN while the walk is below
// it and DONE once everything under it is; its car is followed at once,
// its cdr waits on the path. A pair holding no pairs cannot lie on a cycle
// and is DONE at once.
//
// The walk is bound by memory latency: each pair's address is known only
// once the pair before it has been read. A list is made one element per
// step of a loop, so its pairs tend to lie at even intervals, and a waiting
// cdr is fetched early together with the pair a few intervals beyond it.
bool walk_pairs(Walk& k, Value root) {
  constexpr uint64_t LOOKAHEAD = 16;
  // The walk's state is kept in locals: the marks are bytes, and a store
  // through a byte pointer could change any field of `k`, which would
  // then be read again after every mark.
  uint8_t* const marks = k.marks;
  const unsigned char* const image = k.image;
  const uint64_t words = k.words, base = k.base;
  uint64_t* path = k.path.items;
  size_t count = 0, capacity = k.path.capacity;
  auto push_path = [&](uint64_t entry) {
    if (__builtin_expect(count == capacity, 0)) {
      k.path.count = count;
      if (!word_stack_grow(k.path)) return false;
      path = k.path.items;
      capacity = k.path.capacity;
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
  auto word_at = [&](uint64_t w) {
    uint64_t x;
    memcpy(&x, image + 8 * w, 8);
    return x;
  };
  uint64_t w;
  if (!pair_word(root, &w)) return false;
  for (;;) {
    if (marks[w] != PAIR_DONE) {
      Value car = word_at(w), cdr = word_at(w + 1);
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
        uint64_t ahead = next + LOOKAHEAD * (next - w);
        if (ahead < words) __builtin_prefetch(image + 8 * ahead);
        if (!car_pair) {  // straight on to the cdr, which would be popped next
          if (!visit_value(k, car)) return false;
          w = next;
          continue;
        }
        if (!push_path(next << 1)) return false;
      } else if (!visit_value(k, cdr)) {
        return false;
      }
      if (car_pair) {
        if (!pair_word(car, &w)) return false;
        continue;
      }
      if (!visit_value(k, car)) return false;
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
bool walk_chain(Walk& k, uint64_t address) {
  uint64_t start = address;
  uint64_t w;
  while (address) {
    if (!word_of(k, address, &w)) return false;
    if (k.marks[w] == BINDING_DONE) break;
    if (claim(k, w, 3, BINDING_OPEN) != CLAIM_NEW) return false;  // a cycle or an overlap
    if (!visit_value(k, load_word(k, w)) || !visit_value(k, load_word(k, w + 1))) return false;
    address = load_word(k, w + 2);
  }
  for (uint64_t a = start; a && word_of(k, a, &w) && k.marks[w] == BINDING_OPEN;
       a = load_word(k, w + 2))
    k.marks[w] = BINDING_DONE;
  return true;
}

bool open_holder(Walk& k, Value v) {
  uint64_t w = ((v & ~TAG_MASK) - k.base) / 8;
  if (is_pair(v)) return walk_pairs(k, v);
  if (is_closure(v))
    return visit_value(k, load_word(k, w)) && visit_value(k, load_word(k, w + 1)) &&
           walk_chain(k, load_word(k, w + 2));
  uint64_t count = load_word(k, w);
  for (uint64_t i = 1; i <= count; i++)
    if (!visit_value(k, load_word(k, w + i))) return false;
  return true;
}

bool walk_all(Walk& k, uint64_t env) {
  if (!walk_chain(k, env)) return false;
  while (k.pending.count)
    if (!open_holder(k, k.pending.items[--k.pending.count])) return false;
  return true;
}

}  // namespace

void free_image_symbols(ImageSymbols* symbols) {
  if (symbols->items) munmap(symbols->items, symbols->mapped_bytes);
  *symbols = {};
}

bool image_is_sound(const unsigned char* image, uint64_t base, uint64_t used, uint64_t env,
                    ImageSymbols* symbols) {
  size_t first = first_stack_bytes(used);
  Walk k{image, base, used / 8, nullptr, {}, {}, {}};
  k.pending.first_bytes = k.path.first_bytes = first;
  k.symbols.first_bytes = STACK_BYTES_LEAST;
  uint64_t marks_size = round_to_pages(k.words);
  void* marks = map_huge_aligned(marks_size);
  if (!marks) return false;
  k.marks = static_cast<uint8_t*>(marks);
  bool sound = walk_all(k, env);
  munmap(marks, marks_size);
  release(k.pending);
  release(k.path);
  if (!sound) {
    release(k.symbols);
    return false;
  }
  *symbols = {k.symbols.items, k.symbols.count, k.symbols.capacity * sizeof(uint64_t)};
  return true;
}
