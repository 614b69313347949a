#include "heap.hpp"

#include <cstring>
#include <sys/mman.h>
#include <sys/sysinfo.h>

#include "errors.hpp"
#include "sysmem.hpp"

uint64_t heap_ptr;
uint64_t heap_limit;
uint64_t heap_base;

// A run that ends early touches only the start of the first chunk: that
// part keeps small pages, so that start-up does not clear a whole huge
// page for a few kilobytes.
static void ask_huge_pages_after_start(void* chunk) {
  ask_huge_pages(static_cast<unsigned char*>(chunk) + HUGE_PAGE_SIZE, HEAP_SIZE - HUGE_PAGE_SIZE);
}

HeapChunk heap_chunks[HEAP_CHUNKS_MAX];
uint64_t heap_chunk_count;
uint64_t heap_current_first;
uint64_t heap_mapped;
uint64_t heap_budget;

static void note_chunk(void* start, uint64_t size) {
  if (heap_chunk_count == HEAP_CHUNKS_MAX) die_oom();
  heap_chunks[heap_chunk_count++] = {reinterpret_cast<uint64_t>(start), size};
}

void heap_chunks_reset(uint64_t base) {
  heap_chunks[0] = {base, HEAP_SIZE};
  heap_chunk_count = 1;
  heap_current_first = 0;
  heap_mapped = HEAP_SIZE;
}

uint64_t heap_own_bytes_in(uint64_t start, uint64_t size, bool* current) {
  uint64_t end = start + size, own = 0;
  if (current) *current = false;
  for (uint64_t i = 0; i < heap_chunk_count; i++) {
    const HeapChunk& c = heap_chunks[i];
    uint64_t lo = c.start > start ? c.start : start;
    uint64_t hi = c.start + c.size < end ? c.start + c.size : end;
    if (lo >= hi) continue;
    own += hi - lo;
    if (current && i >= heap_current_first) *current = true;
  }
  return own;
}

// The own chunk holding `address`, or null.
static const HeapChunk* own_chunk_at(uint64_t address) {
  for (uint64_t i = 0; i < heap_chunk_count; i++)
    if (address - heap_chunks[i].start < heap_chunks[i].size) return &heap_chunks[i];
  return nullptr;
}

bool heap_next_foreign_gap(uint64_t* at, uint64_t end, uint64_t* gap, uint64_t* gap_end) {
  uint64_t a = *at;
  for (const HeapChunk* c; a < end && (c = own_chunk_at(a));) a = c->start + c->size;
  if (a >= end) {
    *at = end;
    return false;
  }
  uint64_t b = end;
  for (uint64_t i = 0; i < heap_chunk_count; i++)
    if (heap_chunks[i].start > a && heap_chunks[i].start < b) b = heap_chunks[i].start;
  *gap = a;
  *gap_end = *at = b;
  return true;
}

bool heap_can_adopt_region() { return heap_chunk_count + 2 <= HEAP_CHUNKS_MAX; }

// Cuts [start, start + size) out of every entry; an entry that holds the
// whole range inside it leaves two pieces, the second one kept aside in
// `*split` (at most one entry can, as entries never overlap).
static void cut_range(uint64_t start, uint64_t size, HeapChunk* split) {
  uint64_t end = start + size, kept = 0, first = heap_current_first;
  *split = {0, 0};
  for (uint64_t i = 0; i < heap_chunk_count; i++) {
    HeapChunk c = heap_chunks[i];
    uint64_t c_end = c.start + c.size;
    if (i == heap_current_first) first = kept;
    if (c_end <= start || c.start >= end) {
      heap_chunks[kept++] = c;
      continue;
    }
    if (c.start < start) heap_chunks[kept++] = {c.start, start - c.start};
    if (c_end > end) {
      HeapChunk right = {end, c_end - end};
      if (c.start < start) *split = right;
      else heap_chunks[kept++] = right;
    }
  }
  if (heap_current_first == heap_chunk_count) first = kept;
  heap_chunk_count = kept;
  heap_current_first = first;
}

// A stale piece goes just before the current heap's entries.
static void insert_stale(HeapChunk piece) {
  for (uint64_t i = heap_chunk_count; i > heap_current_first; i--) heap_chunks[i] = heap_chunks[i - 1];
  heap_chunks[heap_current_first++] = piece;
  heap_chunk_count++;
}

void heap_adopt_region(uint64_t start, uint64_t size, uint64_t fresh) {
  HeapChunk split;
  cut_range(start, size, &split);
  heap_current_first = heap_chunk_count;
  if (split.size) insert_stale(split);
  heap_chunks[heap_chunk_count++] = {start, size};
  heap_mapped += fresh;
}

void heap_forget_range(uint64_t start, uint64_t size) {
  heap_mapped -= heap_own_bytes_in(start, size, nullptr);
  HeapChunk split;
  cut_range(start, size, &split);
  if (split.size) insert_stale(split);
}

static void* map_first_chunk() {
  void* p = map_exactly_at(HEAP_FIXED_BASE, HEAP_SIZE, PROT_READ | PROT_WRITE, 0);
  if (!p) p = map_aligned(HEAP_SIZE);
  if (p) ask_huge_pages_after_start(p);
  return p;
}

void heap_init() {
  void* chunk = map_first_chunk();
  if (!chunk) die_oom();
  heap_base = heap_ptr = reinterpret_cast<uint64_t>(chunk);
  heap_limit = heap_base + HEAP_SIZE;
  heap_chunks_reset(heap_base);
}

// The kernel grants far more address space than the machine has memory,
// and a process that touches more than it can get is killed with a signal
// by the out-of-memory killer. So the heap holds at most seven eighths of
// the machine's memory and swap, and ends the run with the out-of-memory
// message before it would take more. The budget is read when it is first
// needed (the heap grows, a file is loaded, a snapshot is resumed), so
// start-up pays nothing for it.
uint64_t heap_memory_budget() {
  if (!heap_budget) {
    struct sysinfo si;
    heap_budget = ~uint64_t(0);
    if (sysinfo(&si) == 0 && si.totalram)
      heap_budget = (uint64_t(si.totalram) + si.totalswap) * si.mem_unit / 8 * 7;
  }
  return heap_budget;
}

static void claim_memory(uint64_t size) {
  if (heap_mapped + size > heap_memory_budget()) die_oom();
  heap_mapped += size;
}

// A block larger than a chunk: a mapping of its own, rounded to pages.
static void* alloc_large(uint64_t size) {
  if (size > USER_SPACE_END) die_oom();
  uint64_t mapped = round_to_pages(size);
  claim_memory(mapped);
  void* p = map_huge_aligned(mapped);
  if (!p) die_oom();
  note_chunk(p, mapped);
  return p;
}

// A new chunk is asked for right above the one in use, so that the heap
// grows upward wherever the system lets it: lookups tell the bindings made
// since the last definition by their lying above every global binding.
static void* grow(uint64_t rounded) {
  claim_memory(HEAP_SIZE);
  void* chunk = map_huge_aligned(HEAP_SIZE, heap_limit);
  if (!chunk) die_oom();
  note_chunk(chunk, HEAP_SIZE);
  uint64_t start = reinterpret_cast<uint64_t>(chunk);
  heap_limit = start + HEAP_SIZE;
  heap_ptr = start + rounded;
  return chunk;
}

void* heap_alloc_slow(uint64_t size) {
  if (size > HEAP_SIZE) return alloc_large(size);
  return grow((size + 7) & ~uint64_t(7));
}

String* alloc_string(uint64_t length) {
  if (length > MAX_RECORD_ITEMS) die_oom();
  String* s = static_cast<String*>(heap_alloc(string_record_size(length)));
  s->length = length;
  return s;
}

Value make_string(const void* bytes, uint64_t length) {
  String* s = alloc_string(length);
  if (length) memcpy(s->bytes, bytes, length);
  return tag_record(s, TAG_STRING);
}

Vector* alloc_vector(uint64_t count) {
  if (count > MAX_RECORD_ITEMS) die_oom();
  Vector* v = static_cast<Vector*>(heap_alloc(vector_record_size(count)));
  v->count = count;
  return v;
}
