#include "snapshot_compact.hpp"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

#include "../../runtime/bitmap.hpp"
#include "../../runtime/env.hpp"
#include "../../runtime/errors.hpp"
#include "../../runtime/heap.hpp"
#include "../../runtime/records.hpp"
#include "../../runtime/sysmem.hpp"
#include "../../runtime/word_stack.hpp"

// A record's size and which of its words are references come from
// records.hpp. The save works in four steps, none of them recursive:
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

constexpr uint64_t BLOCK_WORDS = 256;
constexpr uint64_t BITMAP_WORDS_PER_BLOCK = BLOCK_WORDS / 64;
constexpr uint64_t LIVE_WORDS_MAX = HEAP_SIZE / 8;  // the image stays below a chunk
constexpr size_t STACK_FIRST_BYTES = size_t(256) << 10;

// What the save knows of one chunk of the current heap.
struct LiveMap {
  uint64_t start;
  uint64_t words;
  uint64_t* live;      // one bit per word: covered by a reachable record
  uint32_t* before;    // per block: live words before it, in all chunks
  uint64_t lo, hi;     // the words [lo, hi) hold every live record here
};

struct Compaction {
  LiveMap* maps;       // one per chunk of the current heap, in creation order
  uint32_t* by_address;  // chunk indexes sorted by start
  uint64_t count;
  uint64_t last;       // the chunk the latest lookup found
  uint64_t live_words;
  WordStack stack;
  unsigned char* image;
  uint64_t* seen;      // one bit per image word: a copy the rewrite has visited
  bool ok;
  bool too_large;      // the live records reached LIVE_WORDS_MAX
};

void set_bits(uint64_t* bits, uint64_t w, uint64_t n) {
  for (; n && w % 64; n--, w++) set_bit(bits, w);
  for (; n >= 64; n -= 64, w += 64) bits[w / 64] = ~uint64_t(0);
  for (; n; n--, w++) set_bit(bits, w);
}

// The live map of the chunk holding `address`, or null.
LiveMap* live_map_of(Compaction& save, uint64_t address) {
  LiveMap* map = &save.maps[save.last];
  if (address - map->start < 8 * map->words) return map;
  uint64_t lo = 0, hi = save.count;  // the last chunk starting at or below address
  while (hi - lo > 1) {
    uint64_t mid = (lo + hi) / 2;
    if (save.maps[save.by_address[mid]].start <= address) lo = mid;
    else hi = mid;
  }
  map = &save.maps[save.by_address[lo]];
  if (address - map->start >= 8 * map->words) return nullptr;
  save.last = uint64_t(map - save.maps);
  return map;
}

// ---- 1. mark ------------------------------------------------------------

void mark(Compaction& save, uint64_t address, RecordKind kind) {
  LiveMap* map = live_map_of(save, address);
  if (!map || (address & 7)) {
    save.ok = false;
    return;
  }
  uint64_t w = (address - map->start) / 8;
  if (test_bit(map->live, w)) return;
  const auto* record = reinterpret_cast<const unsigned char*>(address);
  uint64_t n = record_words(record, kind);
  if (n > map->words - w || n >= LIVE_WORDS_MAX - save.live_words) {
    save.too_large = n <= map->words - w;
    save.ok = false;
    return;
  }
  set_bits(map->live, w, n);
  save.live_words += n;
  map->lo = std::min(map->lo, w);
  map->hi = std::max(map->hi, w + n);
  if (!record_holds_references(record, kind)) return;
  __builtin_prefetch(record);  // taken off the stack soon, often next
  if (!word_stack_push(save.stack, address | kind)) save.ok = false;
}

inline void mark_value(Compaction& save, Value v) {
  if (refers_to_record(v)) mark(save, v & ~TAG_MASK, RecordKind(tag_of(v)));
}

inline void mark_chain(Compaction& save, uint64_t binding) {
  if (binding) mark(save, binding, KIND_BINDING);
}

// The mark waits on memory: live records lie scattered among the garbage,
// and a list's next pair is known only once this one is read.
inline void fetch_ahead(uint64_t record, RecordKind kind) {
  if (kind != KIND_PAIR) return;
  Value cdr = load_word(reinterpret_cast<const unsigned char*>(record) + 8);
  if (is_pair(cdr)) prefetch_list_ahead(record, cdr - TAG_PAIR);
}

void mark_all(Compaction& save) {
  mark_chain(save, reinterpret_cast<uint64_t>(global_env));
  while (save.ok && save.stack.count) {
    uint64_t entry = save.stack.items[--save.stack.count];
    RecordKind kind = RecordKind(entry & TAG_MASK);
    fetch_ahead(entry & ~TAG_MASK, kind);
    const auto* record = reinterpret_cast<const unsigned char*>(entry & ~TAG_MASK);
    for_each_reference(
        record, kind, [&](uint64_t i) { mark_value(save, load_word(record + 8 * i)); },
        [&](uint64_t i) { mark_chain(save, load_word(record + 8 * i)); });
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
uint64_t count_and_copy(LiveMap& map, uint64_t live_before, unsigned char*& to) {
  Copy out{to, map.start};
  bool open = false;
  uint64_t run = 0;
  uint64_t first_block = map.lo / BLOCK_WORDS, last_block = (map.hi + BLOCK_WORDS - 1) / BLOCK_WORDS;
  for (uint64_t b = first_block; b < last_block; b++) {
    map.before[b] = uint32_t(live_before);
    for (uint64_t j = b * BITMAP_WORDS_PER_BLOCK; j < (b + 1) * BITMAP_WORDS_PER_BLOCK; j++) {
      uint64_t bits = map.live[j];
      live_before += count_bits(bits);
      copy_runs_of(out, bits, 64 * j, open, run);
    }
  }
  if (open) copy_run(out, run, last_block * BLOCK_WORDS);
  to = out.to;
  return live_before;
}

// ---- 4. rewrite -------------------------------------------------------------

// The copy's address of the live record at `address`. The rewrite asks
// only for records the mark reached, and the mark refused (and so ended
// the save before the rewrite) every address outside the current heap's
// chunks, so there is always a live map, and the word is live in it.
uint64_t new_address(Compaction& save, uint64_t address) {
  LiveMap* map = live_map_of(save, address);
#ifdef BW_CHECKED_ACCESS
  if (!map || !test_bit(map->live, (address - map->start) / 8))
    die_internal("the compacting save met a record its mark did not reach");
#endif
  uint64_t w = (address - map->start) / 8;
  uint64_t b = w / BLOCK_WORDS;
  uint64_t n = map->before[b];
  for (uint64_t j = b * BITMAP_WORDS_PER_BLOCK; j < w / 64; j++) n += count_bits(map->live[j]);
  uint64_t below = w % 64 ? map->live[w / 64] << (64 - w % 64) : 0;
  return heap_base + 8 * (n + count_bits(below));
}

// Queues a copy (by its new address) for the rewrite the first time it is
// met.
void visit(Compaction& save, uint64_t address, RecordKind kind) {
  uint64_t w = (address - heap_base) / 8;
  const unsigned char* copy = save.image + 8 * w;
  if (!record_holds_references(copy, kind) || test_bit(save.seen, w)) return;
  set_bit(save.seen, w);
  __builtin_prefetch(copy);
  if (!word_stack_push(save.stack, address | kind)) save.ok = false;
}

Value relocate_value(Compaction& save, Value v) {
  if (!refers_to_record(v)) return v;
  uint64_t moved = new_address(save, v & ~TAG_MASK);
  visit(save, moved, RecordKind(tag_of(v)));
  return moved | tag_of(v);
}

uint64_t relocate_chain(Compaction& save, uint64_t binding) {
  if (!binding) return 0;
  uint64_t moved = new_address(save, binding);
  visit(save, moved, KIND_BINDING);
  return moved;
}

void store(unsigned char* at, uint64_t word) { memcpy(at, &word, 8); }

// Each copy's fields still hold old addresses when the walk reaches it,
// since it is visited once; they are read and replaced in place.
uint64_t rewrite_all(Compaction& save) {
  uint64_t env = relocate_chain(save, reinterpret_cast<uint64_t>(global_env));
  while (save.ok && save.stack.count) {
    uint64_t entry = save.stack.items[--save.stack.count];
    unsigned char* copy = save.image + ((entry & ~TAG_MASK) - heap_base);
    for_each_reference(
        copy, RecordKind(entry & TAG_MASK),
        [&](uint64_t i) { store(copy + 8 * i, relocate_value(save, load_word(copy + 8 * i))); },
        [&](uint64_t i) { store(copy + 8 * i, relocate_chain(save, load_word(copy + 8 * i))); });
  }
  return env;
}

#ifdef BW_TRACE
// The rewrite's forwarding applied to addresses from outside the heap: a
// live word's address in the image, 0 for a word no live record covers.
void translate(Compaction& save, uint64_t* addresses, size_t count) {
  for (size_t i = 0; i < count; i++) {
    uint64_t address = addresses[i] & ~TAG_MASK, tag = addresses[i] & TAG_MASK;
    LiveMap* map = live_map_of(save, address);
    bool live = map && test_bit(map->live, (address - map->start) / 8);
    addresses[i] = live ? new_address(save, address) | tag : 0;
  }
}
#endif

// ---- scratch memory -------------------------------------------------------

uint64_t align8(uint64_t bytes) { return (bytes + 7) & ~uint64_t(7); }

// One mapping for the chunk table and the bitmaps, laid out in that order.
uint64_t scratch_bytes(uint64_t count) {
  uint64_t bytes = align8(count * sizeof(LiveMap)) + align8(count * sizeof(uint32_t));
  for (const HeapChunk& h : heap_current_chunks()) {
    uint64_t words = h.size / 8;
    bytes += words / 8 + align8(words / BLOCK_WORDS * sizeof(uint32_t));
  }
  return round_to_pages(bytes);
}

void lay_out(Compaction& save, unsigned char* scratch) {
  save.maps = reinterpret_cast<LiveMap*>(scratch);
  scratch += align8(save.count * sizeof(LiveMap));
  save.by_address = reinterpret_cast<uint32_t*>(scratch);
  scratch += align8(save.count * sizeof(uint32_t));
  std::span<const HeapChunk> chunks = heap_current_chunks();
  for (uint64_t i = 0; i < save.count; i++) {
    const HeapChunk& h = chunks[i];
    LiveMap& map = save.maps[i];
    map.start = h.start;
    map.words = h.size / 8;
    map.live = reinterpret_cast<uint64_t*>(scratch);
    map.before = reinterpret_cast<uint32_t*>(map.live + map.words / 64);
    scratch = reinterpret_cast<unsigned char*>(map.before) + align8(map.words / BLOCK_WORDS * sizeof(uint32_t));
    map.lo = map.words;
    map.hi = 0;
    save.by_address[i] = uint32_t(i);
  }
  std::sort(save.by_address, save.by_address + save.count,
            [&](uint32_t a, uint32_t b) { return save.maps[a].start < save.maps[b].start; });
}

// The image and, after it, the rewrite's visited bits.
bool copy_and_rewrite(Compaction& save, CompactImage* image) {
  uint64_t seen_offset = 8 * save.live_words;
  image->mapped_bytes = round_to_pages(seen_offset + align8((save.live_words + 7) / 8));
  image->bytes = static_cast<unsigned char*>(map_aligned(image->mapped_bytes));
  if (!image->bytes) return false;
  save.image = image->bytes;
  save.seen = reinterpret_cast<uint64_t*>(image->bytes + seen_offset);
  unsigned char* to = image->bytes;
  uint64_t live_before = 0;
  for (uint64_t i = 0; i < save.count; i++) {
    LiveMap& map = save.maps[i];
    if (map.lo < map.hi) live_before = count_and_copy(map, live_before, to);
  }
  image->used = 8 * save.live_words;
  image->env = rewrite_all(save);
  if (save.ok) return true;
  munmap(image->bytes, image->mapped_bytes);
  return false;
}

}  // namespace

bool compact_heap(CompactImage* image, [[maybe_unused]] uint64_t* addresses, [[maybe_unused]] size_t count) {
  *image = {};
  Compaction save{};
  save.count = heap_current_chunks().size();
  save.ok = save.count > 0;
  uint64_t scratch_size = scratch_bytes(save.count);
  void* scratch = save.ok ? map_aligned(scratch_size) : nullptr;
  if (!scratch) return false;
  lay_out(save, static_cast<unsigned char*>(scratch));
  save.stack.first_bytes = STACK_FIRST_BYTES;
  mark_all(save);
  bool done = save.ok && save.live_words > 0 && copy_and_rewrite(save, image);
#ifdef BW_TRACE
  if (done) translate(save, addresses, count);
#endif
  word_stack_release(save.stack);
  munmap(scratch, scratch_size);
  if (!done) *image = {};
  image->too_large = save.too_large;
  return done;
}

void free_compact_image(CompactImage* image) {
  if (image->bytes) munmap(image->bytes, image->mapped_bytes);
  *image = {};
}
