#include "env_mirror.hpp"

#include <sys/mman.h>

#include <cstring>

#include "bitmap.hpp"
#include "env.hpp"
#include "errors.hpp"
#include "heap.hpp"
#include "sysmem.hpp"

#if defined(__x86_64__) && !defined(BW_PORTABLE_WALK)
#define MIRROR_SIMD 1
#include <immintrin.h>
#ifdef __clang__
#define _Bool bool  // the C library's header names C's type, which GCC knows in C++ too
#endif
#include <sys/platform/x86.h>
#ifdef __clang__
#undef _Bool
#endif
#endif

// Parts of the usual lookup are inlined by force: that lookup is one
// function without calls that saves no registers, and GCC, weighing each
// part alone, leaves some out of line.
#define LOOKUP_PART __attribute__((always_inline)) static inline

// ---- the mirror -------------------------------------------------------------

// A scan reads whole steps, so keys lie below place 0 too (never used).
constexpr int64_t MIRROR_PAD = 128;

// An entry: a binding's symbol word, which a matching key is checked on,
// and the binding.
struct MirrorEntry {
  Value symbol;
  Binding* binding;
};

// One entry lies below place 0, its binding null, so that the place -1,
// which a scan gives when it finds none, reads as no binding.
constexpr int64_t ENTRIES_PAD = 1;

static MirrorKey* mirror_keys;  // keys[-MIRROR_PAD .. capacity)
static MirrorEntry* mirror_entries;  // entries[-ENTRIES_PAD .. capacity)
static uint64_t mirror_count;
static uint64_t mirror_capacity;
MirrorWalkOn mirror_walk_on;

// ---- the marks ----------------------------------------------------------------

// The marks of a run of adjacent chunks of the current heap.
struct ChunkMarks {
  uint64_t start;         // the first chunk's first byte
  uint64_t size;          // bytes of the run: whole chunks
  uint64_t* bits;         // one bit per heap word of the run
  uint32_t* first_place;  // per 64 words: the place of the first marked binding
  uint64_t last;          // address of the latest marked binding
};

// The runs, up to 65535 of them; index 0 is never used, so that a
// directory entry of 0 means none. It covers no address. The capacity
// doubles as runs are added.
constexpr uint64_t RUNS_MAX = 65536;
static ChunkMarks* runs;
static uint64_t run_count = 1;
static uint64_t runs_capacity;

// The directory: per 64 MB of user space, in the low 16 bits the run that
// starts there, in the high 16 the run that started below and covers its
// first byte (runs are whole chunks of 64 MB and never overlap, so no more
// than these two can meet one entry's range). Mapped when a second run is
// made: while there is one, the test against it alone (sole_*) finds every
// mark. Only the pages of entries in use are ever touched.
constexpr uint64_t MARK_DIR_SHIFT = 26;
constexpr uint64_t MARK_DIR_ENTRIES = uint64_t(1) << (47 - MARK_DIR_SHIFT);
constexpr uint64_t MARK_DIR_BYTES = MARK_DIR_ENTRIES * sizeof(uint32_t);
static_assert(HEAP_SIZE == uint64_t(1) << MARK_DIR_SHIFT);
static uint32_t* mark_dir;

// A range that holds every marked binding: from the lowest marked chunk's
// start to the end of the latest mark (marks_end). marks_span is 0 while
// nothing is marked.
static uint64_t marks_low;
static uint64_t marks_span;
uint64_t marks_end = 1;

// When only one run has any marks (marks_low is then its start), its two
// arrays and marks_span; else null and 0. Most programs define everything
// in one run of chunks, and then a binding below sole_span past marks_low
// needs no directory: one compare tells it lies in the run.
static const uint64_t* sole_bits;
static const uint32_t* sole_first_place;
static uint64_t sole_span;
static bool marking;

// ---- finding a mark --------------------------------------------------------

static uint64_t dir_index(uint64_t address) { return (address >> MARK_DIR_SHIFT) & (MARK_DIR_ENTRIES - 1); }

// Where a binding lies among the marks: its run's arrays and heap word.
struct MarkedAt {
  const uint64_t* bits;
  const uint32_t* first_place;
  uint64_t word;
};

// The run holding `address`, or null, found in the directory.
LOOKUP_PART ChunkMarks* dir_marks_of(uint64_t address) {
  uint32_t entry = mark_dir[dir_index(address)];
  ChunkMarks* m = &runs[entry & 0xFFFF];
  if (address - m->start < m->size) return m;
  m = &runs[entry >> 16];
  return address - m->start < m->size ? m : nullptr;
}

// The test of is_marked_global through the directory, which there is
// whenever more than one run has marks.
LOOKUP_PART bool is_marked_in_chunks(const Binding* b, MarkedAt* at) {
  uint64_t a = reinterpret_cast<uint64_t>(b);
  const ChunkMarks* m = dir_marks_of(a);
  if (!m) return false;
  uint64_t word = (a - m->start) >> 3;
  if (!test_bit(m->bits, word)) return false;
  *at = {m->bits, m->first_place, word};
  return true;
}

// Whether `b` is a marked global binding; if so, where.
LOOKUP_PART bool is_marked_global(const Binding* b, MarkedAt* at) {
  uint64_t offset = reinterpret_cast<uint64_t>(b) - marks_low;
  if (__builtin_expect(offset < sole_span, 1)) {
    uint64_t word = offset >> 3;
    if (!test_bit(sole_bits, word)) return false;
    *at = {sole_bits, sole_first_place, word};
    return true;
  }
  if (sole_bits || offset >= marks_span) return false;
  return is_marked_in_chunks(b, at);
}

// The place of a marked binding.
LOOKUP_PART int64_t place_of(MarkedAt at) {
  uint64_t before = at.bits[at.word / 64] & ((uint64_t(1) << (at.word % 64)) - 1);
  return int64_t(at.first_place[at.word / 64] + count_bits(before));
}

// ---- the search -------------------------------------------------------------

// A scan: the newest place from `top` down to `floor` whose entry holds
// `symbol`, or -1 when there is none.
using Scan = int64_t (*)(Value symbol, int64_t top, int64_t floor);
using SearchAbove = Binding* (*)(Value symbol, int64_t junction);
using WalkOn = Binding* (*)(Value symbol, Binding* b);

// The order of every search, on both paths: the chain from the junction
// (its place down to 0), where nearly every lookup ends, then the places
// above it from the newest down, the names defined after the junction's
// binding, which the walk of the chain as it stands now reaches only when
// the part below has none. So a lookup from an old procedure passes the
// later definitions only for a name it does not find below.
LOOKUP_PART Binding* search(Scan below, SearchAbove above, Value symbol, int64_t junction) {
  int64_t place = below(symbol, junction, 0);
  return place >= 0 ? mirror_entries[place].binding : above(symbol, junction);
}

// The plain scan compares symbol words one place at a time.
LOOKUP_PART int64_t scan_plain(Value symbol, int64_t top, int64_t floor) {
  for (int64_t place = top; place >= floor; place--)
    if (mirror_entries[place].symbol == symbol) return place;
  return -1;
}

// The places above the junction: a few one by one (a procedure looking up
// its own name passes one or two), more by `scan`.
constexpr int64_t FEW_ABOVE = 64;

LOOKUP_PART Binding* search_above(Scan scan, Value symbol, int64_t junction) {
  int64_t hi = int64_t(mirror_count) - 1;
  int64_t place = hi - junction <= FEW_ABOVE ? scan_plain(symbol, hi, junction + 1) : scan(symbol, hi, junction + 1);
  return mirror_entries[place].binding;  // null at -1
}

// The walk from a binding below marks_end by pointer up to the first
// marked one, then the search from the place below it (that one was
// compared). A chain that ends unmarked was walked whole, and the search
// starts at the newest binding.
LOOKUP_PART Binding* walk_on_general(Scan scan, SearchAbove above, Value symbol, Binding* b) {
  for (; b; b = b->next) {
    if (b->symbol == symbol) return b;
    MarkedAt at;
    if (is_marked_global(b, &at)) return search(scan, above, symbol, place_of(at) - 1);
  }
  return search(scan, above, symbol, int64_t(mirror_count) - 1);
}

// The usual lookup of a global from a procedure: `b` is a marked global
// binding, the junction. Every other case (null too) takes the general walk.
LOOKUP_PART Binding* walk_on(Scan scan, SearchAbove above, WalkOn general, Value symbol, Binding* b) {
  MarkedAt at;
  if (__builtin_expect(!is_marked_global(b, &at), 0)) return general(symbol, b);
  return search(scan, above, symbol, place_of(at));
}

// Each path makes the walks and the search of its own scan. The search
// above the junction and the general walk are kept out of line (noinline)
// so that the usual lookup, which ends below the junction, saves no
// registers for their loops.

__attribute__((noinline)) static Binding* search_above_plain(Value symbol, int64_t junction) {
  return search_above(scan_plain, symbol, junction);
}

__attribute__((noinline)) static Binding* walk_on_general_plain(Value symbol, Binding* b) {
  return walk_on_general(scan_plain, search_above_plain, symbol, b);
}

static Binding* walk_on_plain(Value symbol, Binding* b) {
  return walk_on(scan_plain, search_above_plain, walk_on_general_plain, symbol, b);
}

Binding* mirror_search_plain(Value symbol, int64_t junction) {
  return search(scan_plain, search_above_plain, symbol, junction);
}

#ifdef MIRROR_SIMD
// The vector path is compiled for these extensions, whatever the build's
// target, and chosen only where the processor has them (has_simd).
#define SIMD_TARGET __attribute__((target("avx2,popcnt,bmi,bmi2,lzcnt")))

// A bit for each of the 32 keys from `step` on that equals `wanted`.
SIMD_TARGET LOOKUP_PART uint64_t key_matches(const __m256i* step, __m256i wanted) {
  return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(step), wanted)));
}

// The vector scan compares 128 keys a step and tries the matched ones
// from the highest on the full symbol word; the padding below place 0
// lies below every floor. A step's masks are taken at once, not after a
// test of the whole step for any match: nearly every lookup ends in its
// first step, where that test is work added to the way to the binding.
SIMD_TARGET LOOKUP_PART int64_t scan_avx2(Value symbol, int64_t top, int64_t floor) {
  const __m256i wanted = _mm256_set1_epi8(char(mirror_key(symbol)));
  for (int64_t base = top - 127; base > floor - 128; base -= 128) {
    const __m256i* step = reinterpret_cast<const __m256i*>(mirror_keys + base);
    uint64_t low = key_matches(step, wanted) | key_matches(step + 1, wanted) << 32;
    uint64_t high = key_matches(step + 2, wanted) | key_matches(step + 3, wanted) << 32;
    for (int half = 1; half >= 0; half--) {
      uint64_t hits = half ? high : low;
      int64_t start = base + 64 * half;
      while (hits) {
        unsigned bit = 63 ^ unsigned(__builtin_clzll(hits));  // the highest
        hits = _bzhi_u64(hits, bit);                          // without it
        int64_t place = start + bit;
        if (place < floor) return -1;
        if (mirror_entries[place].symbol == symbol) return place;
      }
    }
  }
  return -1;
}

SIMD_TARGET __attribute__((noinline)) static Binding* search_above_avx2(Value symbol, int64_t junction) {
  return search_above(scan_avx2, symbol, junction);
}

SIMD_TARGET __attribute__((noinline)) static Binding* walk_on_general_avx2(Value symbol, Binding* b) {
  return walk_on_general(scan_avx2, search_above_avx2, symbol, b);
}

SIMD_TARGET static Binding* walk_on_avx2(Value symbol, Binding* b) {
  return walk_on(scan_avx2, search_above_avx2, walk_on_general_avx2, symbol, b);
}

SIMD_TARGET Binding* mirror_search_simd(Value symbol, int64_t junction) {
  return search(scan_avx2, search_above_avx2, symbol, junction);
}

// What the C library found when it started: under a hypervisor each
// CPUID instruction costs microseconds, and asking the processor again
// (__builtin_cpu_supports, which links the compiler's own survey of every
// feature, run before main) took a tenth of a run's start-up.
static bool has_simd() {
  return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT) && CPU_FEATURE_ACTIVE(BMI1) &&
         CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(LZCNT);
}
#else
Binding* mirror_search_simd(Value symbol, int64_t junction) { return mirror_search_plain(symbol, junction); }
#endif

static void choose_search() {
  mirror_walk_on = walk_on_plain;
#ifdef MIRROR_SIMD
  if (has_simd()) mirror_walk_on = walk_on_avx2;
#endif
}

// ---- storage --------------------------------------------------------------------

// The mirror's and the runs' first arrays are static, laid out so that
// start-up touches one page of them and maps nothing; arrays that outgrow
// them move to mappings.
constexpr uint64_t MIRROR_FIRST_CAPACITY = 1024;
constexpr uint64_t RUNS_FIRST = 8;

struct alignas(4096) FirstArrays {
  MirrorKey keys[MIRROR_PAD + MIRROR_FIRST_CAPACITY];
  ChunkMarks runs[RUNS_FIRST];
  MirrorEntry entries[ENTRIES_PAD + MIRROR_FIRST_CAPACITY];
};
static FirstArrays first_arrays;

static bool is_first(const void* p) {
  auto a = static_cast<const unsigned char*>(p), start = reinterpret_cast<const unsigned char*>(&first_arrays);
  return a >= start && a < start + sizeof first_arrays;
}

// `old`'s bytes moved to a larger array, a mapping; null when none can be had.
static void* grow_array(void* old, uint64_t old_bytes, uint64_t new_bytes) {
  if (is_first(old)) {
    void* p = map_anywhere(new_bytes);
    if (p) memcpy(p, old, old_bytes);
    return p;
  }
  void* p = mremap(old, old_bytes, new_bytes, MREMAP_MAYMOVE);
  return p == MAP_FAILED ? nullptr : p;
}

static void release_array(void* p, uint64_t bytes) {
  if (p && !is_first(p)) munmap(p, bytes);
}

static uint64_t keys_bytes(uint64_t capacity) { return (MIRROR_PAD + capacity) * sizeof(MirrorKey); }
static uint64_t entries_bytes(uint64_t capacity) { return (ENTRIES_PAD + capacity) * sizeof(MirrorEntry); }

// Room for `count` entries; doubles the capacity as often as needed.
static void mirror_reserve(uint64_t count) {
  if (!mirror_keys) {
    mirror_keys = first_arrays.keys + MIRROR_PAD;
    mirror_entries = first_arrays.entries + ENTRIES_PAD;
    mirror_capacity = MIRROR_FIRST_CAPACITY;
  }
  if (count <= mirror_capacity) return;
  uint64_t capacity = mirror_capacity;
  while (capacity < count) {
    if (capacity > (uint64_t(1) << 40)) die_oom();
    capacity *= 2;
  }
  void* keys = grow_array(mirror_keys - MIRROR_PAD, keys_bytes(mirror_capacity), keys_bytes(capacity));
  if (!keys) die_oom();
  mirror_keys = static_cast<MirrorKey*>(keys) + MIRROR_PAD;
  void* entries = grow_array(mirror_entries - ENTRIES_PAD, entries_bytes(mirror_capacity), entries_bytes(capacity));
  if (!entries) die_oom();
  mirror_entries = static_cast<MirrorEntry*>(entries) + ENTRIES_PAD;
  mirror_capacity = capacity;
}

static void mirror_put(uint64_t place, Binding* b) {
  mirror_keys[place] = mirror_key(b->symbol);
  mirror_entries[place] = {b->symbol, b};
}

// ---- keeping the marks ------------------------------------------------------------

constexpr uint64_t CHUNK_WORDS = HEAP_SIZE / 8;
constexpr uint64_t MARK_BITS_BYTES = CHUNK_WORDS / 8;                     // per chunk of a run
constexpr uint64_t MARK_PLACES_BYTES = CHUNK_WORDS / 64 * sizeof(uint32_t);  // per chunk of a run

// Sets the directory entries of a run's ranges to its index, when there is
// a directory: the low half where it starts, the high half where it covers
// a range's first byte.
static void set_dir(const ChunkMarks& m) {
  if (!mark_dir) return;
  uint32_t index = uint32_t(&m - runs);
  uint32_t& first = mark_dir[dir_index(m.start)];
  first = (first & 0xFFFF0000) | index;
  uint64_t range = (m.start | (HEAP_SIZE - 1)) + 1;
  for (; range < m.start + m.size; range += HEAP_SIZE) {
    uint32_t& covered = mark_dir[dir_index(range)];
    covered = (covered & 0xFFFF) | index << 16;
  }
}

static void unmap_marks(const ChunkMarks& m) {
  uint64_t chunks = m.size / HEAP_SIZE;
  munmap(m.bits, chunks * MARK_BITS_BYTES);
  munmap(m.first_place, chunks * MARK_PLACES_BYTES);
}

// Keeps sole_bits, sole_first_place and sole_span in step with the runs
// and marks_span; called wherever either changes, an array moved by
// mremap among them.
static void note_sole_run() {
  const ChunkMarks* m = run_count == 2 ? &runs[1] : nullptr;
  sole_bits = m ? m->bits : nullptr;
  sole_first_place = m ? m->first_place : nullptr;
  sole_span = m ? marks_span : 0;
}

static void unmap_dir() {
  if (mark_dir) munmap(mark_dir, MARK_DIR_BYTES);
  mark_dir = nullptr;
}

static void clear_marks() {
  for (uint64_t i = 1; i < run_count; i++) {
    unmap_marks(runs[i]);
    runs[i] = {};
  }
  unmap_dir();
  run_count = 1;
  marks_low = marks_span = 0;
  marks_end = 1;
  note_sole_run();
}

// The directory, made when a second run is about to be: the one run so far
// entered in it.
static bool have_dir() {
  if (mark_dir) return true;
  mark_dir = static_cast<uint32_t*>(map_anywhere(MARK_DIR_BYTES));
  if (mark_dir && run_count == 2) set_dir(runs[1]);
  return mark_dir != nullptr;
}

// Room in `runs` for one more.
static bool have_room_for_run() {
  if (!runs) {
    runs = first_arrays.runs;
    runs_capacity = RUNS_FIRST;
  }
  if (run_count < runs_capacity) return true;
  if (runs_capacity == RUNS_MAX) return false;
  void* p = grow_array(runs, runs_capacity * sizeof(ChunkMarks), 2 * runs_capacity * sizeof(ChunkMarks));
  if (!p) return false;
  runs = static_cast<ChunkMarks*>(p);
  runs_capacity *= 2;
  return true;
}

// Whether a chunk could start a run of its own without meeting another
// run's directory entries.
static bool dir_is_free_for(uint64_t start) {
  if (run_count == 1) return true;
  if (!have_dir() || mark_dir[dir_index(start)] & 0xFFFF) return false;
  return start % HEAP_SIZE == 0 || !(mark_dir[dir_index(start + HEAP_SIZE)] >> 16);
}

// Makes `m` reach `end`: its arrays grow (new marks read zero) and the
// directory learns the ranges it now covers.
static bool extend_run(ChunkMarks& m, uint64_t end) {
  uint64_t chunks = m.size / HEAP_SIZE, more = (end - m.start) / HEAP_SIZE;
  void* bits = mremap(m.bits, chunks * MARK_BITS_BYTES, more * MARK_BITS_BYTES, MREMAP_MAYMOVE);
  if (bits == MAP_FAILED) return false;
  m.bits = static_cast<uint64_t*>(bits);
  void* places = mremap(m.first_place, chunks * MARK_PLACES_BYTES, more * MARK_PLACES_BYTES, MREMAP_MAYMOVE);
  if (places == MAP_FAILED) {
    mremap(m.bits, more * MARK_BITS_BYTES, chunks * MARK_BITS_BYTES, 0);  // shrinks in place
    return false;
  }
  m.first_place = static_cast<uint32_t*>(places);
  m.size = end - m.start;
  set_dir(m);
  return true;
}

// The start of the current heap's chunk (a whole one, not a block of its
// own) that holds `address`, or 0.
static uint64_t current_chunk_start(uint64_t address) {
  for (const HeapChunk& c : heap_current_chunks())
    if (address - c.start < c.size && c.size == HEAP_SIZE) return c.start;
  return 0;
}

// Whether chunks of the current heap, one right after another, cover
// [from, to).
static bool heap_covers(uint64_t from, uint64_t to) {
  for (uint64_t a = from; a < to; a += HEAP_SIZE)
    if (current_chunk_start(a) != a) return false;
  return true;
}

// The run that the chunk at `start` can join: the one ending highest at
// or below it, when the chunks between them are the current heap's.
static ChunkMarks* run_to_join(uint64_t start) {
  ChunkMarks* best = nullptr;
  for (uint64_t i = 1; i < run_count; i++) {
    ChunkMarks& m = runs[i];
    uint64_t end = m.start + m.size;
    if (end <= start && (!best || end > best->start + best->size)) best = &m;
  }
  return best && heap_covers(best->start + best->size, start) ? best : nullptr;
}

// A run of one chunk starting at `start`. Its two arrays share one
// mapping (one system call less at start-up); each is a range of its own
// for mremap and munmap all the same.
static ChunkMarks* new_run(uint64_t start) {
  if (!have_room_for_run() || !dir_is_free_for(start)) return nullptr;
  auto* bits = static_cast<unsigned char*>(map_anywhere(MARK_BITS_BYTES + MARK_PLACES_BYTES));
  if (!bits) return nullptr;
  ChunkMarks& m = runs[run_count++];
  m = {start, HEAP_SIZE, reinterpret_cast<uint64_t*>(bits), reinterpret_cast<uint32_t*>(bits + MARK_BITS_BYTES), 0};
  set_dir(m);
  return &m;
}

// Marks for the current heap's chunk holding `address`, made on its first
// global binding: a run below it made longer up to it (the heap's chunks
// between have no global bindings), else a run of its own; null when
// none can be had. The arrays of the chunks between are never touched.
static ChunkMarks* new_marks_at(uint64_t address) {
  uint64_t start = current_chunk_start(address);
  if (!start) return nullptr;
  ChunkMarks* below = run_to_join(start);
  ChunkMarks* m = !below ? new_run(start) : extend_run(*below, start + HEAP_SIZE) ? below : nullptr;
  note_sole_run();
  return m;
}

// The run holding `address`: the one run, while there is no directory.
static ChunkMarks* marks_at(uint64_t address) {
  ChunkMarks* m = mark_dir ? dir_marks_of(address) : run_count == 2 ? &runs[1] : nullptr;
  return m && address - m->start < m->size ? m : new_marks_at(address);
}

// Marks the binding at `place`. Each mark must keep every marked place
// computable: later than its run's latest mark, and next in its block
// after the marks there. Where it would not, marking stops until the
// mirror is rebuilt, and the bindings left unmarked are walked by pointer.
static void mark_binding(const Binding* b, uint64_t place) {
  if (!marking) return;
  uint64_t address = reinterpret_cast<uint64_t>(b);
  ChunkMarks* m = place <= UINT32_MAX ? marks_at(address) : nullptr;
  if (!m || address <= m->last) {
    marking = false;
    return;
  }
  uint64_t word = (address - m->start) >> 3;
  uint64_t bits = m->bits[word / 64];
  if (!bits) m->first_place[word / 64] = uint32_t(place);
  else if (m->first_place[word / 64] + count_bits(bits) != place) {
    marking = false;
    return;
  }
  set_bit(m->bits, word);
  m->last = address;
  uint64_t end = address + sizeof(Binding);
  uint64_t old_end = marks_low + marks_span;
  if (!marks_span || m->start < marks_low) marks_low = m->start;
  marks_span = (end > old_end ? end : old_end) - marks_low;
  marks_end = marks_low + marks_span;
  note_sole_run();
}

// ---- keeping the mirror ---------------------------------------------------------

void mirror_reset() {
  if (!mirror_walk_on) choose_search();
  clear_marks();
  marking = true;
  mirror_count = 0;
}

void mirror_release() {
  clear_marks();
  release_array(runs, runs_capacity * sizeof(ChunkMarks));
  runs = nullptr;
  runs_capacity = 0;
  if (mirror_keys) release_array(mirror_keys - MIRROR_PAD, keys_bytes(mirror_capacity));
  if (mirror_entries) release_array(mirror_entries - ENTRIES_PAD, entries_bytes(mirror_capacity));
  mirror_keys = nullptr;
  mirror_entries = nullptr;
  mirror_capacity = mirror_count = 0;
}

void mirror_append(Binding* b) {
  mirror_reserve(mirror_count + 1);
  mirror_put(mirror_count, b);
  mark_binding(b, mirror_count);
  mirror_count++;
}

void mirror_rebuild(Binding* head) {
  mirror_reset();
  uint64_t count = 0;
  for (Binding* b = head; b; b = b->next) count++;
  mirror_reserve(count);
  uint64_t place = count;
  for (Binding* b = head; b; b = b->next) mirror_put(--place, b);
  mirror_count = count;
  for (place = 0; place < count; place++) mark_binding(mirror_entries[place].binding, place);
}
