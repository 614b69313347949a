#include "heap.hpp"

#include <cstring>
#include <sys/mman.h>
#include <sys/sysinfo.h>

#include "errors.hpp"
#include "sysmem.hpp"

uint64_t heap_ptr;
uint64_t heap_limit;
uint64_t heap_base;
bool heap_is_one_chunk;

// A run that ends early touches only the start of the first chunk: that
// part keeps small pages, so that start-up does not clear a whole huge
// page for a few kilobytes.
static void ask_huge_pages_after_start(void* chunk) {
  ask_huge_pages(static_cast<unsigned char*>(chunk) + HUGE_PAGE_SIZE, HEAP_SIZE - HUGE_PAGE_SIZE);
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
  heap_is_one_chunk = true;
}

uint64_t heap_mapped;
uint64_t heap_budget;

// The kernel grants far more address space than the machine has memory,
// and a process that touches more than it can get is killed with a signal
// by the out-of-memory killer. So the heap holds at most seven eighths of
// the machine's memory and swap, and ends the run with the out-of-memory
// message before it would take more. The budget is read when the heap
// first grows, so start-up pays nothing for it.
static void claim_memory(uint64_t size) {
  if (!heap_budget) {
    struct sysinfo si;
    heap_budget = ~uint64_t(0);
    if (sysinfo(&si) == 0 && si.totalram)
      heap_budget = (uint64_t(si.totalram) + si.totalswap) * si.mem_unit / 8 * 7;
    heap_mapped += HEAP_SIZE;  // the first chunk
  }
  if (heap_mapped + size > heap_budget) die_oom();
  heap_mapped += size;
}

// A block larger than a chunk: a mapping of its own, rounded to pages.
static void* alloc_large(uint64_t size) {
  if (size > USER_SPACE_END) die_oom();
  uint64_t mapped = round_to_pages(size);
  claim_memory(mapped);
  void* p = map_huge_aligned(mapped);
  if (!p) die_oom();
  heap_is_one_chunk = false;
  return p;
}

static void* grow(uint64_t rounded) {
  claim_memory(HEAP_SIZE);
  void* chunk = map_huge_aligned(HEAP_SIZE);
  if (!chunk) die_oom();
  uint64_t start = reinterpret_cast<uint64_t>(chunk);
  heap_limit = start + HEAP_SIZE;
  heap_ptr = start + rounded;
  heap_is_one_chunk = false;
  return chunk;
}

void* heap_alloc_slow(uint64_t size) {
  if (size > HEAP_SIZE) return alloc_large(size);
  return grow((size + 7) & ~uint64_t(7));
}

// Largest count or length whose record size cannot overflow 64 bits.
constexpr uint64_t MAX_RECORD_ITEMS = uint64_t(1) << 56;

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
