// The states the session can go back to, each held by a worker process
// that ran no datum since: the state before the first datum (or the one a
// named session resumed) and the state after each datum since, newest
// last. An error or Ctrl-C goes back to the newest; ",undo N" to the one
// N data before it. Each shares with the others the pages no datum
// between them wrote, so a level costs what its datum changed.
//
// The last UNDO_LEVELS data can be undone. Past UNDO_MEMORY bytes of
// memory that only the older levels use (the newest would not free it),
// the oldest are dropped, so a datum that rewrote much can be undone
// fewer data back; the newest always stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "worker.hpp"

constexpr size_t UNDO_LEVELS = 20;
constexpr uint64_t UNDO_MEMORY = uint64_t(512) << 20;

struct HeldState {
  enum Kind {
    HELD,     // by `holder`
    DROPPED,  // to make room for newer ones
    LOST,     // its process ended (kill -9, the out-of-memory killer)
  };
  Kind kind;
  Worker holder;
  std::string datum;    // the datum that made it ("" for the first)
  uint64_t heap_bytes;  // what its heap holds, garbage and all
};

// Forgets every state (their processes end); the one to go back to is
// held by `first`.
void held_reset(const Worker& first, uint64_t heap_bytes);

// The state after `datum`, held by `holder`.
void held_push(const Worker& holder, const std::string& datum, uint64_t heap_bytes);

// The newest state (back = 0) or one `back` data before it.
HeldState& held_back(size_t back);

// How many data the newest state is after the oldest one still listed.
size_t held_data_count();

// Removes the newest `count` states; their processes end.
void held_drop_newest(size_t count);

// Marks the state `back` data before the newest as lost, when its process
// has ended; true when it had.
bool held_check_lost(size_t back);

// Drops the oldest levels while the memory only they use passes
// UNDO_MEMORY.
void held_keep_within_memory();

// Drops the oldest level still held but the newest; false when there is
// none.
bool held_drop_oldest();

// Every process ends.
void held_stop_all();
