// The global chain's mirror: a dense copy of the chain from global_env,
// kept outside the heap beside it, so that the global part of a lookup
// scans an array instead of following one `next` pointer at a time.
//
//   place    0        1             ...  count-1
//   entry    "+"      "-"           ...  global_env (the newest)
//   key      8 bits of each entry's symbol word
//
// Entry i is the i-th binding prepended to the global chain, so the chain
// from the binding at place i is the mirror read from i down to 0, and a
// walk of the chain from any global binding is a scan of the mirror from
// its place down. The scan compares keys (several at a step where the
// processor can) and checks the full symbol word of a key that matches,
// so it finds exactly the record the walk would find, by the same order.
// Nothing about a lookup is remembered: the mirror holds what the chain
// holds and is extended when the chain is.
//
// A local chain ends in some earlier global head. Its walk passes local
// bindings by pointer until it meets a global binding, and goes on in the
// mirror from that binding's place. Every binding made since the last
// definition lies above all global ones, so the walk tells most local
// bindings apart by their address alone. To recognise one, every heap chunk
// that holds global bindings has marks beside it: one bit per heap word,
// set at a global binding's address, and for every 64 words the place of
// the first global binding among them. Global bindings in one chunk lie
// in address order by their places (the heap only grows upward), so the
// place of a marked binding is its block's first place plus the marks
// before it in the block. Chunks that follow one another in the address
// space, as the heap's growth chunks usually do, share one run of marks,
// so that a program whose definitions lie in several of them still finds
// a mark without the directory. The directory, one entry per 64 MB of
// address space, finds any run's marks from an address in a load or two.
//
// Marks are an accelerator: a binding left unmarked is walked by pointer,
// which finds the same record, only slower. So where marks cannot be had
// (no memory for them, or a resumed image whose global bindings are not
// in address order) marking stops and lookups stay correct.
#pragma once

#include <cstdint>

#include "bitmap.hpp"
#include "heap.hpp"
#include "value.hpp"

struct Binding;

// A symbol's key: eight bits of its address, from bit 4 up. A symbol's
// record and its table node take at least 32 bytes, so the names made
// one after another (the builtins' among them) have keys of their own
// over 4 KB; a key that matches is checked on the full word. With one
// byte a key, one step of vector compares covers 128 places, the builtins
// and a program's own definitions (two-byte keys, which meet less often,
// took 20 to 30% more time on fib in all).
using MirrorKey = uint8_t;
constexpr MirrorKey mirror_key(Value symbol) { return MirrorKey(symbol >> 4); }

// A scan reads whole steps, so keys lie below place 0 too (never used).
constexpr int64_t MIRROR_PAD = 128;

// An entry: a binding's symbol word, which a matching key is checked on,
// and the binding.
struct MirrorEntry {
  Value symbol;
  Binding* binding;
};

extern MirrorKey* mirror_keys;   // keys[-MIRROR_PAD .. capacity)
extern MirrorEntry* mirror_entries;
extern uint64_t mirror_count;

// ---- marks ------------------------------------------------------------------

// The marks of a run of adjacent chunks of the current heap.
struct ChunkMarks {
  uint64_t start;         // the first chunk's first byte
  uint64_t size;          // bytes of the run: whole chunks
  uint64_t* bits;         // one bit per heap word of the run
  uint32_t* first_place;  // per 64 words: the place of the first marked binding
  uint64_t last;          // address of the latest marked binding
};

// Marks of up to 65535 runs; index 0 is never used, so that a directory
// entry of 0 means none. It covers no address.
constexpr uint64_t MARKED_CHUNKS_MAX = 65536;
extern ChunkMarks marked_chunks[MARKED_CHUNKS_MAX];

// Per 64 MB of user space: in the low 16 bits the marks of the run that
// starts there, in the high 16 the marks of the run that started below and
// covers its first byte (runs are whole chunks of 64 MB and never overlap,
// so no more than these two can meet one entry's range). Static storage,
// zero at load: only the pages of entries in use are ever touched.
constexpr uint64_t MARK_DIR_SHIFT = 26;
constexpr uint64_t MARK_DIR_ENTRIES = uint64_t(1) << (47 - MARK_DIR_SHIFT);
static_assert(HEAP_SIZE == uint64_t(1) << MARK_DIR_SHIFT);
extern uint32_t mark_dir[MARK_DIR_ENTRIES];

// A range that holds every marked binding: from the lowest marked chunk's
// start to the end of the latest mark. marks_span is 0 while nothing is
// marked.
extern uint64_t marks_low;
extern uint64_t marks_span;

// The end of that range, and never below 1: a lookup walks by pointer
// while a binding lies at or above it, which every local binding made
// since the last definition does, and leaves that loop on a binding below
// it or on the end of the chain (null) in a single comparison.
extern uint64_t marks_end;

// When only one run has any marks (marks_low is then its start), its two
// arrays and marks_span; else null and 0. Most programs define everything
// in one run of chunks, and then a binding below sole_span past marks_low
// needs no directory: one compare tells it lies in the run.
extern const uint64_t* sole_bits;
extern const uint32_t* sole_first_place;
extern uint64_t sole_span;

// ---- the search ---------------------------------------------------------------

// The rest of a lookup's walk from `b`, a binding below marks_end or null:
// by pointer up to the first marked binding, then in the mirror from the
// place below it, else from the newest binding; the record the walk finds,
// or null. Chosen once at start-up for the processor.
using MirrorWalkOn = Binding* (*)(Value symbol, Binding* b);
extern MirrorWalkOn mirror_walk_on;

// The search itself, for tests: the newest binding of `symbol` at a place
// up to `junction`, else the newest at a place up to `hi`, or null; in
// plain code and with the processor's vector compares where it has them.
Binding* mirror_search_plain(Value symbol, int64_t hi, int64_t junction);
Binding* mirror_search_simd(Value symbol, int64_t hi, int64_t junction);
bool mirror_has_simd();

// ---- keeping the mirror -----------------------------------------------------

// Empties the mirror and the marks (start-up and restarts); picks the scan.
void mirror_reset();

// Gives the mirror's and the marks' memory back to the system; the next
// append maps it afresh (the fuzzing harness, which gives back every
// mapping an input made, calls it first).
void mirror_release();

// Appends a binding just prepended to the global chain, and marks it.
void mirror_append(Binding* b);

// Rebuilds the mirror and the marks from the chain at `head` (a resume),
// in time linear in the chain's length.
void mirror_rebuild(Binding* head);
