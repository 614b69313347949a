#include "env_mirror.hpp"

#include <sys/mman.h>

#include "bitmap.hpp"
#include "env.hpp"
#include "errors.hpp"
#include "sysmem.hpp"

#if defined(__x86_64__) && !defined(BW_PORTABLE_WALK)
#include <immintrin.h>
#endif

MirrorKey* mirror_keys;
MirrorEntry* mirror_entries;
uint64_t mirror_count;
static uint64_t mirror_capacity;
MirrorFindBelow mirror_find_below;
MirrorFindNewest mirror_find_newest;

ChunkMarks marked_chunks[MARKED_CHUNKS_MAX] = {{~uint64_t(0), nullptr, nullptr, 0}};
uint32_t mark_dir[MARK_DIR_ENTRIES];
static uint64_t marked_chunk_count = 1;
uint64_t marks_low;
uint64_t marks_span;
const ChunkMarks* marks_sole;
static bool marking;

// ---- the search -------------------------------------------------------------

// The marks below a marked binding's bit in its block.
static uint64_t marks_before(MarkedAt at) {
  return at.marks->bits[at.word / 64] & ((uint64_t(1) << (at.word % 64)) - 1);
}

static uint64_t marked_place(MarkedAt at, uint64_t marks_before_count) {
  return at.marks->first_place[at.word / 64] + marks_before_count;
}

// A scan of the places [lo, hi] from `hi` down: the newest binding of
// `symbol` at a place up to `junction`, else the newest one above it;
// null when there is none.
static Binding* scan_plain(Value symbol, int64_t hi, int64_t junction, int64_t lo) {
  MirrorKey key = mirror_key(symbol);
  Binding* above = nullptr;
  for (int64_t place = hi; place >= lo; place--) {
    if (mirror_keys[place] != key || mirror_entries[place].symbol != symbol) continue;
    if (place <= junction) return mirror_entries[place].binding;
    if (!above) above = mirror_entries[place].binding;
  }
  return above;
}

// The walk from the binding at `junction`, then from the one at `hi`, as
// scans. When few places lie above the junction, one scan from `hi` down
// covers both walks; otherwise the places below come first, and those
// above are scanned only when the name is not there, so a lookup from an
// old procedure does not pass every later definition.
constexpr int64_t FEW_ABOVE = 64;

Binding* mirror_search_plain(Value symbol, int64_t hi, int64_t junction) {
  if (hi - junction <= FEW_ABOVE) return scan_plain(symbol, hi, junction, 0);
  Binding* b = scan_plain(symbol, junction, junction, 0);
  return b ? b : scan_plain(symbol, hi, hi, junction + 1);
}

// The place below a marked binding the walk has reached (and compared).
static int64_t place_below(MarkedAt at, uint64_t marks_before_count) {
  return int64_t(marked_place(at, marks_before_count)) - 1;
}

static Binding* find_below_plain(Value symbol, MarkedAt at) {
  return mirror_search_plain(symbol, int64_t(mirror_count) - 1, place_below(at, count_bits(marks_before(at))));
}

static Binding* find_newest_plain(Value symbol) {
  int64_t newest = int64_t(mirror_count) - 1;
  return scan_plain(symbol, newest, newest, 0);
}

#if defined(__x86_64__) && !defined(BW_PORTABLE_WALK)
#define SIMD_TARGET __attribute__((target("avx2,popcnt")))

// scan_plain, 64 keys a step. A step that holds a matching key gives a
// mask of one bit per key, whose matches are tried from the highest down
// on the full symbol word.
SIMD_TARGET __attribute__((always_inline)) static inline Binding* scan_avx2(Value symbol, int64_t hi,
                                                                            int64_t junction, int64_t lo) {
  __m256i wanted = _mm256_set1_epi16(short(mirror_key(symbol)));
  Binding* found = nullptr;
  for (int64_t top = hi; top >= lo; top -= 64) {
    const __m256i* step = reinterpret_cast<const __m256i*>(mirror_keys + top - 63);
    __m256i e0 = _mm256_cmpeq_epi16(_mm256_loadu_si256(step), wanted);
    __m256i e1 = _mm256_cmpeq_epi16(_mm256_loadu_si256(step + 1), wanted);
    __m256i e2 = _mm256_cmpeq_epi16(_mm256_loadu_si256(step + 2), wanted);
    __m256i e3 = _mm256_cmpeq_epi16(_mm256_loadu_si256(step + 3), wanted);
    __m256i any = _mm256_or_si256(_mm256_or_si256(e0, e1), _mm256_or_si256(e2, e3));
    if (__builtin_expect(_mm256_testz_si256(any, any), 1)) continue;
    // Packing to bytes interleaves the halves of each register; the
    // permutation puts the keys back in order.
    __m256i low = _mm256_permute4x64_epi64(_mm256_packs_epi16(e0, e1), 0xD8);
    __m256i high = _mm256_permute4x64_epi64(_mm256_packs_epi16(e2, e3), 0xD8);
    uint64_t hits = uint32_t(_mm256_movemask_epi8(low)) | uint64_t(uint32_t(_mm256_movemask_epi8(high))) << 32;
    do {
      int bit = 63 - __builtin_clzll(hits);
      hits &= ~(uint64_t(1) << bit);
      int64_t place = top - 63 + bit;
      if (place < lo) return found;
      if (mirror_entries[place].symbol != symbol) continue;
      if (place <= junction) return mirror_entries[place].binding;
      if (!found) found = mirror_entries[place].binding;
    } while (hits);
  }
  return found;
}

// mirror_search_plain with scan_avx2.
SIMD_TARGET __attribute__((always_inline)) static inline Binding* search_avx2(Value symbol, int64_t hi,
                                                                              int64_t junction) {
  if (hi - junction <= FEW_ABOVE) return scan_avx2(symbol, hi, junction, 0);
  Binding* b = scan_avx2(symbol, junction, junction, 0);
  return b ? b : scan_avx2(symbol, hi, hi, junction + 1);
}

SIMD_TARGET Binding* mirror_search_simd(Value symbol, int64_t hi, int64_t junction) {
  return search_avx2(symbol, hi, junction);
}

SIMD_TARGET static Binding* find_below_avx2(Value symbol, MarkedAt at) {
  int64_t junction = place_below(at, uint64_t(__builtin_popcountll(marks_before(at))));
  return search_avx2(symbol, int64_t(mirror_count) - 1, junction);
}

SIMD_TARGET static Binding* find_newest_avx2(Value symbol) {
  int64_t newest = int64_t(mirror_count) - 1;
  return scan_avx2(symbol, newest, newest, 0);
}

bool mirror_has_simd() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}
#else
Binding* mirror_search_simd(Value symbol, int64_t hi, int64_t junction) {
  return mirror_search_plain(symbol, hi, junction);
}
bool mirror_has_simd() { return false; }
#endif

static void choose_search() {
  if (mirror_has_simd()) {
#if defined(__x86_64__) && !defined(BW_PORTABLE_WALK)
    mirror_find_below = find_below_avx2;
    mirror_find_newest = find_newest_avx2;
    return;
#endif
  }
  mirror_find_below = find_below_plain;
  mirror_find_newest = find_newest_plain;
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
constexpr uint64_t MARK_BITS_BYTES = CHUNK_WORDS / 8;
constexpr uint64_t MARK_PLACES_BYTES = CHUNK_WORDS / 64 * sizeof(uint32_t);

static uint64_t dir_index(uint64_t address) { return (address >> MARK_DIR_SHIFT) & (MARK_DIR_ENTRIES - 1); }

// The directory entries of a chunk's range: where it starts, and the next
// one when it reaches into it.
static void set_dir(const ChunkMarks& m, uint32_t index) {
  mark_dir[dir_index(m.start)] = (mark_dir[dir_index(m.start)] & 0xFFFF0000) | index;
  if (m.start % HEAP_SIZE) {
    uint32_t& next = mark_dir[dir_index(m.start + HEAP_SIZE)];
    next = (next & 0xFFFF) | index << 16;
  }
}

static void clear_marks() {
  for (uint64_t i = 1; i < marked_chunk_count; i++) {
    ChunkMarks& m = marked_chunks[i];
    set_dir(m, 0);
    munmap(m.bits, MARK_BITS_BYTES + MARK_PLACES_BYTES);
    m = {};
  }
  marked_chunk_count = 1;
  marks_low = marks_span = 0;
  marks_sole = nullptr;
}

// The marks of the chunk holding `address`, or null.
static ChunkMarks* chunk_marks_of(uint64_t address) {
  uint32_t entry = mark_dir[dir_index(address)];
  ChunkMarks* m = &marked_chunks[entry & 0xFFFF];
  if (address - m->start < HEAP_SIZE) return m;
  m = &marked_chunks[entry >> 16];
  return address - m->start < HEAP_SIZE ? m : nullptr;
}

bool is_marked_in_chunks(const Binding* b, MarkedAt* at) {
  uint64_t a = reinterpret_cast<uint64_t>(b);
  const ChunkMarks* m = chunk_marks_of(a);
  if (!m) return false;
  uint64_t word = (a - m->start) >> 3;
  if (!test_bit(m->bits, word)) return false;
  *at = {m, word};
  return true;
}

// Whether a chunk could take a directory entry without meeting another.
static bool dir_is_free_for(uint64_t start) {
  if (mark_dir[dir_index(start)] & 0xFFFF) return false;
  return start % HEAP_SIZE == 0 || !(mark_dir[dir_index(start + HEAP_SIZE)] >> 16);
}

// Marks for the current heap's chunk holding `address`, made on its first
// global binding; null when none can be had.
static ChunkMarks* new_marks_at(uint64_t address) {
  if (marked_chunk_count == MARKED_CHUNKS_MAX) return nullptr;
  uint64_t start = 0;
  for (uint64_t i = heap_current_first; i < heap_chunk_count; i++)
    if (address - heap_chunks[i].start < heap_chunks[i].size && heap_chunks[i].size == HEAP_SIZE)
      start = heap_chunks[i].start;
  if (!start || !dir_is_free_for(start)) return nullptr;
  void* arrays = map_anywhere(MARK_BITS_BYTES + MARK_PLACES_BYTES);
  if (!arrays) return nullptr;
  uint32_t index = uint32_t(marked_chunk_count++);
  ChunkMarks& m = marked_chunks[index];
  m.start = start;
  m.bits = static_cast<uint64_t*>(arrays);
  m.first_place = reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(arrays) + MARK_BITS_BYTES);
  m.last = 0;
  set_dir(m, index);
  marks_sole = marked_chunk_count == 2 ? &m : nullptr;
  return &m;
}

static ChunkMarks* marks_at(uint64_t address) {
  ChunkMarks* m = chunk_marks_of(address);
  return m ? m : new_marks_at(address);
}

// Marks the binding at `place`. Each mark must keep every marked place
// computable: later than the chunk's latest mark, and next in its block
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
}

// ---- keeping the mirror ---------------------------------------------------------

void mirror_reset() {
  if (!mirror_find_below) choose_search();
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
