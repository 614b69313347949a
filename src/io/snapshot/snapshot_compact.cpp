#include "snapshot_compact.hpp"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

#include "../../runtime/env.hpp"
#include "../../runtime/heap.hpp"
#include "../../runtime/sysmem.hpp"
#include "../../runtime/word_stack.hpp"

// Records carry no header, so a record's kind is known only from the
// reference that reaches it: the tag of a Value, or, for the plain
// addresses in a Binding's `next` and a Closure's `env`, the field itself.
// The save works in four steps, none of them recursive:
//
//  1. mark: walk from global_env with an explicit stack, setting one bit
//     per heap word for the words each reachable record covers (the live
//     bitmap of its chunk), and counting them;
//  2. count: for every block of BLOCK_WORDS words, the live words before
//     it, over the chunks in the order they were made. A record's copy
//     then lies at heap_base + 8 x (live words before it): the block's
//     count plus the bits before it inside the block;
//  3. copy: every run of live words, chunk by chunk, into the image;
//  4. rewrite: walk from global_env again, this time through the copies,
//     which lie packed in the image and still hold the old addresses, with
//     one bit per image word as the visited mark, and store each pointer
//     field as the new address of what it refers to.
//
// The live bitmaps take a bit per heap word, in a scratch mapping whose
// untouched pages cost nothing: only the parts of chunks that hold live
// records are ever looked at, so the cost is the live data plus a little
// per chunk, whatever the garbage. Only the mark walks the old heap, where
// live records lie scattered among the garbage.
namespace {

constexpr uint64_t KIND_BINDING = TAG_BUILTIN;  // a stack entry's tag for a Binding
constexpr uint64_t BLOCK_WORDS = 256;
constexpr uint64_t BITMAP_WORDS_PER_BLOCK = BLOCK_WORDS / 64;
constexpr uint64_t LIVE_WORDS_MAX = HEAP_SIZE / 8;  // the image stays below a chunk
constexpr size_t STACK_FIRST_BYTES = size_t(256) << 10;

struct Chunk {
  uint64_t start;
  uint64_t words;
  uint64_t* live;      // one bit per word: covered by a reachable record
  uint32_t* before;    // per block: live words before it, in all chunks
  uint64_t lo, hi;     // the words [lo, hi) hold every live record here
};

struct Compaction {
  Chunk* chunks;       // the current heap, in creation order
  uint32_t* by_address;  // chunk indexes sorted by start
  uint64_t count;
  uint64_t last;       // the chunk the latest lookup found
  uint64_t live_words;
  WordStack stack;
  unsigned char* image;
  uint64_t* seen;      // one bit per image word: a copy the rewrite has visited
  bool ok;
};

// Bits set in a word. The build targets every x86-64, whose first
// processors lack a popcount instruction, so the compiler would call a
// library routine for __builtin_popcountll.
inline uint64_t count_bits(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555;
  x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return (x * 0x0101010101010101) >> 56;
}

inline bool test_bit(const uint64_t* bits, uint64_t w) { return bits[w / 64] >> (w % 64) & 1; }
inline void set_bit(uint64_t* bits, uint64_t w) { bits[w / 64] |= uint64_t(1) << (w % 64); }

void set_bits(uint64_t* bits, uint64_t w, uint64_t n) {
  for (; n && w % 64; n--, w++) set_bit(bits, w);
  for (; n >= 64; n -= 64, w += 64) bits[w / 64] = ~uint64_t(0);
  for (; n; n--, w++) set_bit(bits, w);
}

uint64_t load_at(const unsigned char* p) {
  uint64_t x;
  memcpy(&x, p, 8);
  return x;
}

uint64_t load(uint64_t address) { return load_at(reinterpret_cast<const unsigned char*>(address)); }

// The chunk holding `address`, or null.
Chunk* chunk_of(Compaction& c, uint64_t address) {
  Chunk* k = &c.chunks[c.last];
  if (address - k->start < 8 * k->words) return k;
  uint64_t lo = 0, hi = c.count;  // the last chunk starting at or below address
  while (hi - lo > 1) {
    uint64_t mid = (lo + hi) / 2;
    if (c.chunks[c.by_address[mid]].start <= address) lo = mid;
    else hi = mid;
  }
  k = &c.chunks[c.by_address[lo]];
  if (address - k->start >= 8 * k->words) return nullptr;
  c.last = uint64_t(k - c.chunks);
  return k;
}

// Words a record of this kind at `address` covers; 0 when it is larger
// than a chunk.
uint64_t record_words(uint64_t address, uint64_t kind) {
  switch (kind) {
    case TAG_PAIR: return 2;
    case TAG_CLOSURE:
    case KIND_BINDING: return 3;
    case TAG_SYM: return (1 + uint64_t(*reinterpret_cast<const uint8_t*>(address)) + 7) / 8;
    case TAG_STRING: {
      uint64_t length = load(address);
      return length < HEAP_SIZE ? 1 + (length + 7) / 8 : 0;
    }
    default: {
      uint64_t count = load(address);
      return count < LIVE_WORDS_MAX ? 1 + count : 0;
    }
  }
}

// Whether a record of this kind, whose bytes are at `record`, refers to
// others.
bool holds_references(const unsigned char* record, uint64_t kind) {
  return kind != TAG_SYM && kind != TAG_STRING && !(kind == TAG_VECTOR && load_at(record) == 0);
}

// ---- 1. mark ------------------------------------------------------------

void mark(Compaction& c, uint64_t address, uint64_t kind) {
  Chunk* k = chunk_of(c, address);
  if (!k || (address & 7)) {
    c.ok = false;
    return;
  }
  uint64_t w = (address - k->start) / 8;
  if (test_bit(k->live, w)) return;
  uint64_t n = record_words(address, kind);
  if (n == 0 || n > k->words - w || n >= LIVE_WORDS_MAX - c.live_words) {
    c.ok = false;
    return;
  }
  set_bits(k->live, w, n);
  c.live_words += n;
  k->lo = std::min(k->lo, w);
  k->hi = std::max(k->hi, w + n);
  const auto* record = reinterpret_cast<const unsigned char*>(address);
  if (!holds_references(record, kind)) return;
  __builtin_prefetch(record);  // taken off the stack soon, often next
  if (!push(c.stack, address | kind)) c.ok = false;
}

inline void mark_value(Compaction& c, Value v) {
  uint64_t tag = tag_of(v);
  if (tag != TAG_INT && tag != TAG_BUILTIN && tag != TAG_SPECIAL) mark(c, v & ~TAG_MASK, tag);
}

inline void mark_chain(Compaction& c, uint64_t binding) {
  if (binding) mark(c, binding, KIND_BINDING);
}

// Calls on_value(i) for each Value field word i of the record whose bytes
// are at `record`, and on_chain(i) for the chain address in the last word
// of a closure or binding. Fields are met last first: the walks take the
// newest entry off their stack next, so a car is walked before its cdr and
// a binding's value before the rest of its chain, and a list of lists or a
// chain of bindings to closures keeps the stack short.
template <typename OnValue, typename OnChain>
void for_fields(const unsigned char* record, uint64_t kind, OnValue on_value, OnChain on_chain) {
  switch (kind) {
    case TAG_PAIR:
      on_value(1);
      on_value(0);
      return;
    case TAG_CLOSURE:
    case KIND_BINDING:
      on_chain(2);
      on_value(1);
      on_value(0);
      return;
    default: {  // vector
      uint64_t count = load_at(record);
      for (uint64_t i = count; i >= 1; i--) on_value(i);
    }
  }
}

// The mark waits on memory: live records lie scattered among the garbage,
// and a list's next pair is known only once this one is read. A list is
// made one element per step of a loop, so its pairs tend to lie at even
// intervals: the pair a few intervals further on is fetched early, as in
// the snapshot check.
inline void fetch_ahead(uint64_t record, uint64_t kind) {
  constexpr uint64_t LOOKAHEAD = 16;
  if (kind != TAG_PAIR) return;
  Value cdr = load(record + 8);
  if (is_pair(cdr)) __builtin_prefetch(reinterpret_cast<const void*>(cdr - TAG_PAIR + LOOKAHEAD * (cdr - TAG_PAIR - record)));
}

void mark_all(Compaction& c) {
  mark_chain(c, reinterpret_cast<uint64_t>(global_env));
  while (c.ok && c.stack.count) {
    uint64_t entry = c.stack.items[--c.stack.count];
    fetch_ahead(entry & ~TAG_MASK, entry & TAG_MASK);
    const auto* record = reinterpret_cast<const unsigned char*>(entry & ~TAG_MASK);
    for_fields(
        record, entry & TAG_MASK, [&](uint64_t i) { mark_value(c, load_at(record + 8 * i)); },
        [&](uint64_t i) { mark_chain(c, load_at(record + 8 * i)); });
  }
}

// ---- 2. count and 3. copy -------------------------------------------------

struct Copy {
  unsigned char* to;
  uint64_t start;  // the chunk's first byte
};

// Most runs are a record or two among the garbage, a few words each: those
// are copied word by word, without the call.
void copy_run(Copy& out, uint64_t from, uint64_t to) {
  const auto* src = reinterpret_cast<const unsigned char*>(out.start + 8 * from);
  uint64_t bytes = 8 * (to - from);
  if (bytes <= 64) {
    for (uint64_t i = 0; i < bytes; i += 8) memcpy(out.to + i, src + i, 8);
  } else {
    memcpy(out.to, src, bytes);
  }
  out.to += bytes;
}

// Copies the runs of set bits in one bitmap word, bits for words base..
// base + 63; `open` and `run` carry a run across words.
void copy_runs_of(Copy& out, uint64_t bits, uint64_t base, bool& open, uint64_t& run) {
  if (bits == ~uint64_t(0) && open) return;
  for (uint64_t pos = 0; pos < 64;) {
    uint64_t rest = (open ? ~bits : bits) >> pos;
    if (!rest) return;
    pos += uint64_t(__builtin_ctzll(rest));
    if (open) copy_run(out, run, base + pos);
    else run = base + pos;
    open = !open;
  }
}

// Fills the chunk's block counts, starting from `live_before`, and copies
// its live runs to `to`, which it moves past them; returns the live words
// before the next chunk.
uint64_t count_and_copy(Chunk& k, uint64_t live_before, unsigned char*& to) {
  Copy out{to, k.start};
  bool open = false;
  uint64_t run = 0;
  uint64_t first_block = k.lo / BLOCK_WORDS, last_block = (k.hi + BLOCK_WORDS - 1) / BLOCK_WORDS;
  for (uint64_t b = first_block; b < last_block; b++) {
    k.before[b] = uint32_t(live_before);
    for (uint64_t j = b * BITMAP_WORDS_PER_BLOCK; j < (b + 1) * BITMAP_WORDS_PER_BLOCK; j++) {
      uint64_t bits = k.live[j];
      live_before += count_bits(bits);
      copy_runs_of(out, bits, 64 * j, open, run);
    }
  }
  if (open) copy_run(out, run, last_block * BLOCK_WORDS);
  to = out.to;
  return live_before;
}

// ---- 4. rewrite -------------------------------------------------------------

// The copy's address of the live record at `address`.
uint64_t new_address(Compaction& c, uint64_t address) {
  Chunk* k = chunk_of(c, address);
  uint64_t w = (address - k->start) / 8;
  uint64_t b = w / BLOCK_WORDS;
  uint64_t n = k->before[b];
  for (uint64_t j = b * BITMAP_WORDS_PER_BLOCK; j < w / 64; j++) n += count_bits(k->live[j]);
  uint64_t below = w % 64 ? k->live[w / 64] << (64 - w % 64) : 0;
  return heap_base + 8 * (n + count_bits(below));
}

// Queues a copy (by its new address) for the rewrite the first time it is
// met.
void visit(Compaction& c, uint64_t address, uint64_t kind) {
  uint64_t w = (address - heap_base) / 8;
  const unsigned char* copy = c.image + 8 * w;
  if (!holds_references(copy, kind) || test_bit(c.seen, w)) return;
  set_bit(c.seen, w);
  __builtin_prefetch(copy);
  if (!push(c.stack, address | kind)) c.ok = false;
}

Value relocate_value(Compaction& c, Value v) {
  uint64_t tag = tag_of(v);
  if (tag == TAG_INT || tag == TAG_BUILTIN || tag == TAG_SPECIAL) return v;
  uint64_t moved = new_address(c, v & ~TAG_MASK);
  visit(c, moved, tag);
  return moved | tag;
}

uint64_t relocate_chain(Compaction& c, uint64_t binding) {
  if (!binding) return 0;
  uint64_t moved = new_address(c, binding);
  visit(c, moved, KIND_BINDING);
  return moved;
}

void store(unsigned char* at, uint64_t word) { memcpy(at, &word, 8); }

// Each copy's fields still hold old addresses when the walk reaches it,
// since it is visited once; they are read and replaced in place.
uint64_t rewrite_all(Compaction& c) {
  uint64_t env = relocate_chain(c, reinterpret_cast<uint64_t>(global_env));
  while (c.ok && c.stack.count) {
    uint64_t entry = c.stack.items[--c.stack.count];
    unsigned char* copy = c.image + ((entry & ~TAG_MASK) - heap_base);
    for_fields(
        copy, entry & TAG_MASK,
        [&](uint64_t i) { store(copy + 8 * i, relocate_value(c, load_at(copy + 8 * i))); },
        [&](uint64_t i) { store(copy + 8 * i, relocate_chain(c, load_at(copy + 8 * i))); });
  }
  return env;
}

// ---- scratch memory -------------------------------------------------------

uint64_t align8(uint64_t bytes) { return (bytes + 7) & ~uint64_t(7); }

// One mapping for the chunk table and the bitmaps, laid out in that order.
uint64_t scratch_bytes(uint64_t count) {
  uint64_t bytes = align8(count * sizeof(Chunk)) + align8(count * sizeof(uint32_t));
  for (uint64_t i = heap_current_first; i < heap_chunk_count; i++) {
    uint64_t words = heap_chunks[i].size / 8;
    bytes += words / 8 + align8(words / BLOCK_WORDS * sizeof(uint32_t));
  }
  return round_to_pages(bytes);
}

void lay_out(Compaction& c, unsigned char* scratch) {
  c.chunks = reinterpret_cast<Chunk*>(scratch);
  scratch += align8(c.count * sizeof(Chunk));
  c.by_address = reinterpret_cast<uint32_t*>(scratch);
  scratch += align8(c.count * sizeof(uint32_t));
  for (uint64_t i = 0; i < c.count; i++) {
    const HeapChunk& h = heap_chunks[heap_current_first + i];
    Chunk& k = c.chunks[i];
    k.start = h.start;
    k.words = h.size / 8;
    k.live = reinterpret_cast<uint64_t*>(scratch);
    k.before = reinterpret_cast<uint32_t*>(k.live + k.words / 64);
    scratch = reinterpret_cast<unsigned char*>(k.before) + align8(k.words / BLOCK_WORDS * sizeof(uint32_t));
    k.lo = k.words;
    k.hi = 0;
    c.by_address[i] = uint32_t(i);
  }
  std::sort(c.by_address, c.by_address + c.count,
            [&](uint32_t a, uint32_t b) { return c.chunks[a].start < c.chunks[b].start; });
}

// The image and, after it, the rewrite's visited bits.
bool copy_and_rewrite(Compaction& c, CompactImage* image) {
  uint64_t seen_offset = 8 * c.live_words;
  image->mapped_bytes = round_to_pages(seen_offset + align8((c.live_words + 7) / 8));
  image->bytes = static_cast<unsigned char*>(map_aligned(image->mapped_bytes));
  if (!image->bytes) return false;
  c.image = image->bytes;
  c.seen = reinterpret_cast<uint64_t*>(image->bytes + seen_offset);
  unsigned char* to = image->bytes;
  uint64_t live_before = 0;
  for (uint64_t i = 0; i < c.count; i++)
    if (c.chunks[i].lo < c.chunks[i].hi) live_before = count_and_copy(c.chunks[i], live_before, to);
  image->used = 8 * c.live_words;
  image->env = rewrite_all(c);
  if (c.ok) return true;
  munmap(image->bytes, image->mapped_bytes);
  return false;
}

}  // namespace

bool compact_heap(CompactImage* image) {
  *image = {};
  Compaction c{};
  c.count = heap_chunk_count - heap_current_first;
  c.ok = c.count > 0;
  uint64_t scratch_size = scratch_bytes(c.count);
  void* scratch = c.ok ? map_aligned(scratch_size) : nullptr;
  if (!scratch) return false;
  lay_out(c, static_cast<unsigned char*>(scratch));
  c.stack.first_bytes = STACK_FIRST_BYTES;
  mark_all(c);
  bool done = c.ok && c.live_words > 0 && copy_and_rewrite(c, image);
  release(c.stack);
  munmap(scratch, scratch_size);
  if (!done) *image = {};
  return done;
}

void free_compact_image(CompactImage* image) {
  if (image->bytes) munmap(image->bytes, image->mapped_bytes);
  *image = {};
}
