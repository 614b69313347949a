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
// its place down. The scan compares keys, 128 at a step where the
// processor has vector compares, and checks the full symbol word of a key
// that matches (plain code compares the symbol words alone), so it finds
// exactly the record the walk would find, by the same order.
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

// The end of a range that holds every marked binding, and never below 1:
// a lookup walks by pointer while a binding lies at or above it, which
// every local binding made since the last definition does, and leaves
// that loop on a binding below it or on the end of the chain (null) in a
// single comparison.
extern uint64_t marks_end;

// The rest of a lookup's walk from `b`, a binding below marks_end or null:
// by pointer up to the first marked binding, then in the mirror from the
// place below it, else from the newest binding; the record the walk finds,
// or null. Chosen once at start-up for the processor.
using MirrorWalkOn = Binding* (*)(Value symbol, Binding* b);
extern MirrorWalkOn mirror_walk_on;

// The search itself, for tests: what the walk finds from the binding at
// place `junction` (-1: from none), in plain code and with the processor's
// vector compares where it has them (else in plain code too).
Binding* mirror_search_plain(Value symbol, int64_t junction);
Binding* mirror_search_simd(Value symbol, int64_t junction);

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
