#include "env_mirror.hpp"

#include <sys/mman.h>

#include "bitmap.hpp"
#include "env.hpp"
#include "errors.hpp"
#include "sysmem.hpp"

#if defined(__x86_64__) && !defined(BW_PORTABLE_WALK)
#include <cpuid.h>
#include <immintrin.h>
#endif

MirrorKey* mirror_keys;
MirrorEntry* mirror_entries;
uint64_t mirror_count;
static uint64_t mirror_capacity;
MirrorWalkOn mirror_walk_on;

ChunkMarks marked_chunks[MARKED_CHUNKS_MAX];
uint32_t mark_dir[MARK_DIR_ENTRIES];
static uint64_t marked_chunk_count = 1;
uint64_t marks_low;
uint64_t marks_span;
uint64_t marks_end = 1;
const uint64_t* sole_bits;
const uint32_t* sole_first_place;
uint64_t sole_span;
static bool marking;

// ---- finding a mark --------------------------------------------------------

static uint64_t dir_index(uint64_t address) { return (address >> MARK_DIR_SHIFT) & (MARK_DIR_ENTRIES - 1); }

// Where a binding lies among the marks: its run's arrays and heap word.
struct MarkedAt {
  const uint64_t* bits;
  const uint32_t* first_place;
  uint64_t word;
};

// The marks of the run holding `address`, or null.
static ChunkMarks* chunk_marks_of(uint64_t address) {
  uint32_t entry = mark_dir[dir_index(address)];
  ChunkMarks* m = &marked_chunks[entry & 0xFFFF];
  if (address - m->start < m->size) return m;
  m = &marked_chunks[entry >> 16];
  return address - m->start < m->size ? m : nullptr;
}

// The test of is_marked_global through the directory, for any run.
__attribute__((always_inline)) static inline bool is_marked_in_chunks(const Binding* b, MarkedAt* at) {
  uint64_t a = reinterpret_cast<uint64_t>(b);
  const ChunkMarks* m = chunk_marks_of(a);
  if (!m) return false;
  uint64_t word = (a - m->start) >> 3;
  if (!test_bit(m->bits, word)) return false;
  *at = {m->bits, m->first_place, word};
  return true;
}

// Whether `b` is a marked global binding; if so, where.
__attribute__((always_inline)) static inline bool is_marked_global(const Binding* b, MarkedAt* at) {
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

// ---- the search -------------------------------------------------------------

// A scan of the places up to `top`, from there down: the newest place
// whose entry holds `symbol` among those up to `junction`, else the newest
// one above it, or -1. When few places lie above the junction, one scan
// from the newest place covers both walks; otherwise the places below
// come first, and those above are scanned only when the name is not
// there, so a lookup from an old procedure does not pass every later
// definition.
constexpr int64_t FEW_ABOVE = 64;

using Scan = int64_t (*)(Value symbol, int64_t top, int64_t junction);

static Binding* binding_at(int64_t place) { return place < 0 ? nullptr : mirror_entries[place].binding; }

__attribute__((always_inline)) static inline Binding* search_with(Scan scan, Value symbol, int64_t hi,
                                                                  int64_t junction) {
  if (hi - junction <= FEW_ABOVE) return binding_at(scan(symbol, hi, junction));
  int64_t below = scan(symbol, junction, junction);
  return binding_at(below >= 0 ? below : scan(symbol, hi, hi));
}

// The place of a marked binding.
static inline int64_t place_of(MarkedAt at) {
  uint64_t before = at.bits[at.word / 64] & ((uint64_t(1) << (at.word % 64)) - 1);
  return int64_t(at.first_place[at.word / 64] + count_bits(before));
}

// The walk from a binding below marks_end by pointer up to the first
// marked one, then the search from the place below it (that one was
// compared). A chain that ends unmarked was walked whole, and the second
// walk starts at the newest binding.
__attribute__((always_inline)) static inline Binding* walk_on_general(Scan scan, Value symbol, Binding* b) {
  int64_t hi = int64_t(mirror_count) - 1;
  for (; b; b = b->next) {
    if (b->symbol == symbol) return b;
    MarkedAt at;
    if (is_marked_global(b, &at)) return search_with(scan, symbol, hi, place_of(at) - 1);
  }
  return search_with(scan, symbol, hi, hi);
}

using WalkOn = Binding* (*)(Value symbol, Binding* b);

// The usual lookup of a global from a procedure: `b` is a marked global
// binding with few places above it, and one scan gives the answer. Every
// other case takes the general walk.
__attribute__((always_inline)) static inline Binding* walk_on_with(Scan scan, WalkOn general, Value symbol,
                                                                   Binding* b) {
  MarkedAt at;
  if (__builtin_expect(b != nullptr, 1) && is_marked_global(b, &at)) {
    int64_t hi = int64_t(mirror_count) - 1, junction = place_of(at);
    if (hi - junction <= FEW_ABOVE) return binding_at(scan(symbol, hi, junction));
  }
  return general(symbol, b);
}

static int64_t scan_plain(Value symbol, int64_t top, int64_t junction) {
  MirrorKey key = mirror_key(symbol);
  int64_t above = -1;
  for (int64_t place = top; place >= 0; place--) {
    if (mirror_keys[place] != key || mirror_entries[place].symbol != symbol) continue;
    if (place <= junction) return place;
    if (above < 0) above = place;
  }
  return above;
}

Binding* mirror_search_plain(Value symbol, int64_t hi, int64_t junction) {
  return search_with(scan_plain, symbol, hi, junction);
}

__attribute__((noinline)) static Binding* walk_on_general_plain(Value symbol, Binding* b) {
  return walk_on_general(scan_plain, symbol, b);
}

static Binding* walk_on_plain(Value symbol, Binding* b) {
  return walk_on_with(scan_plain, walk_on_general_plain, symbol, b);
}

#if defined(__x86_64__) && !defined(BW_PORTABLE_WALK)
#define SIMD_TARGET __attribute__((target("avx2,popcnt,bmi,bmi2,lzcnt")))

// Tries the matched keys of `hits` (bit i stands for place start + i)
// from the highest down on the full symbol word: the scan's result, or
// GO_ON when it goes on below them. A key matched below place 0 (in the
// padding) ends the scan.
constexpr int64_t GO_ON = -2;

__attribute__((always_inline)) static inline int64_t try_matches(uint64_t hits, int64_t start, Value symbol,
                                                                 int64_t junction, int64_t& above) {
  while (hits) {
    int bit = 63 - __builtin_clzll(hits);
    hits &= ~(uint64_t(1) << bit);
    int64_t place = start + bit;
    if (place < 0) return above;
    if (mirror_entries[place].symbol != symbol) continue;
    if (place <= junction) return place;
    if (above < 0) above = place;
  }
  return GO_ON;
}

// One bit per key of 64 places from the byte compares of two registers.
SIMD_TARGET __attribute__((always_inline)) static inline uint64_t match_mask(__m256i low, __m256i high) {
  return uint32_t(_mm256_movemask_epi8(low)) | uint64_t(uint32_t(_mm256_movemask_epi8(high))) << 32;
}

// One step of compares: the 128 keys from place `base` up against
// `wanted`, as four registers of byte compares (places base to base + 31,
// and so on); whether any key matched.
struct StepCompares {
  __m256i e0, e1, e2, e3;
};

SIMD_TARGET __attribute__((always_inline)) static inline bool step_matches(__m256i wanted, int64_t base,
                                                                           StepCompares& c) {
  const __m256i* step = reinterpret_cast<const __m256i*>(mirror_keys + base);
  c.e0 = _mm256_cmpeq_epi8(_mm256_loadu_si256(step), wanted);
  c.e1 = _mm256_cmpeq_epi8(_mm256_loadu_si256(step + 1), wanted);
  c.e2 = _mm256_cmpeq_epi8(_mm256_loadu_si256(step + 2), wanted);
  c.e3 = _mm256_cmpeq_epi8(_mm256_loadu_si256(step + 3), wanted);
  __m256i any = _mm256_or_si256(_mm256_or_si256(c.e0, c.e1), _mm256_or_si256(c.e2, c.e3));
  return !__builtin_expect(_mm256_testz_si256(any, any), 1);
}

// scan_plain, 128 keys a step.
SIMD_TARGET __attribute__((always_inline)) static inline int64_t scan_avx2(Value symbol, int64_t top,
                                                                           int64_t junction) {
  const __m256i wanted = _mm256_set1_epi8(char(mirror_key(symbol)));
  int64_t above = -1;
  for (int64_t base = top - 127; base >= -127; base -= 128) {
    StepCompares c;
    if (!step_matches(wanted, base, c)) continue;
    int64_t result = try_matches(match_mask(c.e2, c.e3), base + 64, symbol, junction, above);
    if (result != GO_ON) return result;
    result = try_matches(match_mask(c.e0, c.e1), base, symbol, junction, above);
    if (result != GO_ON) return result;
  }
  return above;
}

SIMD_TARGET Binding* mirror_search_simd(Value symbol, int64_t hi, int64_t junction) {
  return search_with(scan_avx2, symbol, hi, junction);
}

SIMD_TARGET __attribute__((noinline)) static Binding* walk_on_general_avx2(Value symbol, Binding* b) {
  return walk_on_general(scan_avx2, symbol, b);
}

// The newest binding of `symbol` above `junction`, when none lies at or
// below it: a few places one by one (a procedure looking up its own name
// passes one or two), more by the vector scan.
SIMD_TARGET __attribute__((noinline)) static Binding* scan_above(Value symbol, int64_t junction) {
  int64_t hi = int64_t(mirror_count) - 1;
  if (hi - junction > FEW_ABOVE) return binding_at(scan_avx2(symbol, hi, hi));
  for (int64_t place = hi; place > junction; place--)
    if (mirror_entries[place].symbol == symbol) return mirror_entries[place].binding;
  return nullptr;
}

// The walk from a marked global binding: the places at and below it
// first, where nearly every lookup ends, then those above (scan_above).
// Every other case takes the general walk. Below the junction it goes in
// steps of 128 keys, the matched keys of a step tried from the highest.
// Nothing but the bits of one step is carried along, so the usual lookup
// saves no registers. A step's masks are taken at once, not after a test
// of the whole step for any match (as scan_avx2 makes): nearly every
// lookup ends in its first step, where that test is work added to the way
// to the binding.
SIMD_TARGET static Binding* walk_on_avx2(Value symbol, Binding* b) {
  MarkedAt at;
  if (__builtin_expect(!is_marked_global(b, &at), 0)) return walk_on_general_avx2(symbol, b);  // null too
  int64_t junction = place_of(at);
  const __m256i wanted = _mm256_set1_epi8(char(mirror_key(symbol)));
  for (int64_t base = junction - 127; base >= -127; base -= 128) {
    const __m256i* step = reinterpret_cast<const __m256i*>(mirror_keys + base);
    uint64_t lo = match_mask(_mm256_cmpeq_epi8(_mm256_loadu_si256(step), wanted),
                             _mm256_cmpeq_epi8(_mm256_loadu_si256(step + 1), wanted));
    uint64_t hi = match_mask(_mm256_cmpeq_epi8(_mm256_loadu_si256(step + 2), wanted),
                             _mm256_cmpeq_epi8(_mm256_loadu_si256(step + 3), wanted));
    for (int half = 1; half >= 0; half--) {
      uint64_t hits = half ? hi : lo;
      int64_t start = base + 64 * half;
      while (hits) {
        unsigned bit = 63 ^ unsigned(__builtin_clzll(hits));
        hits = _bzhi_u64(hits, bit);  // drops the bit just taken
        int64_t place = start + bit;
        if (place < 0) return scan_above(symbol, junction);  // the padding below place 0
        if (mirror_entries[place].symbol == symbol) return mirror_entries[place].binding;
      }
    }
  }
  return scan_above(symbol, junction);
}

// LZCNT is bit 5 of ECX in CPUID leaf 0x80000001; not every compiler's
// __builtin_cpu_supports knows its name.
static bool has_lzcnt() {
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5));
}

bool mirror_has_simd() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && has_lzcnt();
}
#else
Binding* mirror_search_simd(Value symbol, int64_t hi, int64_t junction) {
  return mirror_search_plain(symbol, hi, junction);
}
bool mirror_has_simd() { return false; }
#endif

static void choose_search() {
  mirror_walk_on = walk_on_plain;
#if defined(__x86_64__) && !defined(BW_PORTABLE_WALK)
  if (mirror_has_simd()) mirror_walk_on = walk_on_avx2;
#endif
}

// ---- storage --------------------------------------------------------------------

constexpr uint64_t MIRROR_FIRST_CAPACITY = 1024;

static uint64_t keys_bytes(uint64_t capacity) { return (MIRROR_PAD + capacity) * sizeof(MirrorKey); }
static uint64_t entries_bytes(uint64_t capacity) { return capacity * sizeof(MirrorEntry); }

static void* grow_mapping(void* old, uint64_t old_bytes, uint64_t new_bytes) {
  if (!old) return map_anywhere(new_bytes);
  void* p = mremap(old, old_bytes, new_bytes, MREMAP_MAYMOVE);
  return p == MAP_FAILED ? nullptr : p;
}

// Room for `count` entries; doubles the capacity as often as needed.
static void mirror_reserve(uint64_t count) {
  if (count <= mirror_capacity) return;
  uint64_t capacity = mirror_capacity ? mirror_capacity : MIRROR_FIRST_CAPACITY;
  while (capacity < count) {
    if (capacity > (uint64_t(1) << 40)) die_oom();
    capacity *= 2;
  }
  MirrorKey* old_keys = mirror_keys ? mirror_keys - MIRROR_PAD : nullptr;
  void* keys = grow_mapping(old_keys, keys_bytes(mirror_capacity), keys_bytes(capacity));
  if (!keys) die_oom();
  mirror_keys = static_cast<MirrorKey*>(keys) + MIRROR_PAD;
  void* entries = grow_mapping(mirror_entries, entries_bytes(mirror_capacity), entries_bytes(capacity));
  if (!entries) die_oom();
  mirror_entries = static_cast<MirrorEntry*>(entries);
  mirror_capacity = capacity;
}

static void mirror_put(uint64_t place, Binding* b) {
  mirror_keys[place] = mirror_key(b->symbol);
  mirror_entries[place] = {b->symbol, b};
}

// ---- marks ----------------------------------------------------------------------

constexpr uint64_t CHUNK_WORDS = HEAP_SIZE / 8;
constexpr uint64_t MARK_BITS_BYTES = CHUNK_WORDS / 8;                     // per chunk of a run
constexpr uint64_t MARK_PLACES_BYTES = CHUNK_WORDS / 64 * sizeof(uint32_t);  // per chunk of a run

// Sets the directory entries of a run's ranges to `index` (0 clears them):
// the low half where it starts, the high half where it covers a range's
// first byte.
static void set_dir(const ChunkMarks& m, uint32_t index) {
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
  const ChunkMarks* m = marked_chunk_count == 2 ? &marked_chunks[1] : nullptr;
  sole_bits = m ? m->bits : nullptr;
  sole_first_place = m ? m->first_place : nullptr;
  sole_span = m ? marks_span : 0;
}

static void clear_marks() {
  for (uint64_t i = 1; i < marked_chunk_count; i++) {
    ChunkMarks& m = marked_chunks[i];
    set_dir(m, 0);
    unmap_marks(m);
    m = {};
  }
  marked_chunk_count = 1;
  marks_low = marks_span = 0;
  marks_end = 1;
  note_sole_run();
}

// Whether a chunk could start a run of its own without meeting another
// run's directory entries.
static bool dir_is_free_for(uint64_t start) {
  if (mark_dir[dir_index(start)] & 0xFFFF) return false;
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
  set_dir(m, uint32_t(&m - marked_chunks));
  return true;
}

// The start of the current heap's chunk (a whole one, not a block of its
// own) that holds `address`, or 0.
static uint64_t current_chunk_start(uint64_t address) {
  for (uint64_t i = heap_current_first; i < heap_chunk_count; i++)
    if (address - heap_chunks[i].start < heap_chunks[i].size && heap_chunks[i].size == HEAP_SIZE)
      return heap_chunks[i].start;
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
  for (uint64_t i = 1; i < marked_chunk_count; i++) {
    ChunkMarks& m = marked_chunks[i];
    uint64_t end = m.start + m.size;
    if (end <= start && (!best || end > best->start + best->size)) best = &m;
  }
  return best && heap_covers(best->start + best->size, start) ? best : nullptr;
}

// A run of one chunk starting at `start`.
static ChunkMarks* new_run(uint64_t start) {
  if (marked_chunk_count == MARKED_CHUNKS_MAX || !dir_is_free_for(start)) return nullptr;
  void* bits = map_anywhere(MARK_BITS_BYTES);
  if (!bits) return nullptr;
  void* places = map_anywhere(MARK_PLACES_BYTES);
  if (!places) {
    munmap(bits, MARK_BITS_BYTES);
    return nullptr;
  }
  uint32_t index = uint32_t(marked_chunk_count++);
  ChunkMarks& m = marked_chunks[index];
  m = {start, HEAP_SIZE, static_cast<uint64_t*>(bits), static_cast<uint32_t*>(places), 0};
  set_dir(m, index);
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

static ChunkMarks* marks_at(uint64_t address) {
  ChunkMarks* m = chunk_marks_of(address);
  return m ? m : new_marks_at(address);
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
  if (mirror_keys) munmap(mirror_keys - MIRROR_PAD, keys_bytes(mirror_capacity));
  if (mirror_entries) munmap(mirror_entries, entries_bytes(mirror_capacity));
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
