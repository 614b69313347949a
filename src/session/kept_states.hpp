// The states the session can go back to: the state before the first datum
// and the state after each datum since, newest last, each kept as a
// snapshot file in the private directory. An error or Ctrl-C goes back to
// the newest; ",undo N" to the one N data before it.
//
// Only the newest KEEP_FILES snapshots are kept, and fewer when they would
// take more than KEEP_BYTES together (the newest always stays), so a large
// state can be undone fewer data back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t KEEP_FILES = 21;
constexpr uint64_t KEEP_BYTES = uint64_t(256) << 20;

struct KeptState {
  enum Kind {
    FRESH,     // a fresh interpreter's: nothing defined
    FILE,      // in `file`
    NOT_KEPT,  // the save failed (too large, or no room)
    DROPPED,   // its file was removed to make room for newer ones
  };
  Kind kind;
  std::string file;
  std::string datum;  // the datum that made it ("" for the first)
  uint64_t bytes;     // the file's size when it was written
};

// Forgets every state; the one to go back to is a fresh interpreter's, or
// the one in `file` (a named session's resumed state).
void kept_reset_fresh();
void kept_reset_to_file(const std::string& file);

// A new file name for the next state.
std::string kept_next_file();

// The state after `datum`, saved in `file` (or not: file empty).
void kept_push(const std::string& datum, const std::string& file);

// The newest state (back = 0) or one `back` data before it.
const KeptState& kept_back(size_t back);

// How many data the newest state is after the oldest one still listed.
size_t kept_data_count();

// Removes the newest `count` states, and their files.
void kept_drop_newest(size_t count);
