// Where each list was read. The traced build (BW_TRACE) records, outside
// the heap, the source and line of every "(" that makes at least one pair,
// under the address of the list's first pair, so that a report of an
// error can say FILE:LINE for each application running. The plain
// interpreter records nothing and defines none of this.
//
// Places are kept in the order they were recorded, which within a heap
// chunk is the order of their addresses (the reader makes a list's first
// pair when it records it, and allocation only moves up a chunk); lookups
// search them by address, through a sorted copy made when they are found
// out of order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../runtime/value.hpp"

struct Place {
  uint64_t address;  // the first pair of a list the reader made, without its tag
  uint32_t line;     // the line of its "(" (1 = the source's first line, plus the source's first_line - 1)
  uint32_t source;   // an index into the source names
};
static_assert(sizeof(Place) == 16);

// Names a source: a loaded file's name as "load" was given it, or a name
// the host gives ("datum 3"). The same name gives the same index. Returns
// its index.
uint32_t places_add_source(const std::string& name);
// The name of `source`; empty for an index no source has.
const std::string& places_source_name(uint32_t source);
// The source and the line (from 1) the reader's next byte is on, for text
// the host installs (input_install_image): set before reading it, before
// or after the install.
void places_begin(uint32_t source, uint32_t first_line);
// The place of the list whose first pair is at `address` (a pair's Value
// will do); false when none is known.
bool places_find(uint64_t address, Place* out);
// Every place, in the order recorded (a copy, good until the next call),
// and every source name; replacing them all, for a host that moves the
// heap or resumes a state with its places. A replace or a clear also ends
// the recording of the source being read, and of every source a load
// saved, whose indexes then mean nothing.
const std::vector<Place>& places_all();
const std::vector<std::string>& places_sources();
void places_replace(std::vector<Place> places, std::vector<std::string> sources);
void places_clear();

// ---- the reader's side ----------------------------------------------------

constexpr uint32_t NO_SOURCE = ~uint32_t(0);

// Where the reader stands in its source's lines: part of an input source's
// saved state (reader.hpp), so that a load puts back the outer source and
// its line. The cursor keeps the position of the next newline it has not
// counted, found when a list begins past it: a list on the same line as
// the one before costs a comparison, and each byte is searched once.
constexpr int64_t NO_NEWLINE = INT64_MAX;
struct PlaceCursor {
  uint32_t source = NO_SOURCE;    // NO_SOURCE: the lists read are not recorded
  uint32_t line = 1;              // the line of the bytes before `newline`
  int64_t from = 0;               // where the search for `newline` starts
  int64_t newline = NO_NEWLINE;   // the next newline not counted, or input_end; -1: not searched
                                  // yet; NO_NEWLINE while nothing is recorded
  uint64_t epoch = 0;             // places_epoch when set, so that a later clear ends it
};

extern PlaceCursor place_cursor;
extern uint64_t places_epoch;

// The line of the byte before input_pos, the "(" of a list the reader has
// just read (the reader asks the cursor first whether that lies past
// `newline`); 0 when no source is recorded.
uint32_t places_line_before_pos();
// Before the reader refills standard input's buffer: the newlines of the
// bytes it holds are counted, and counting starts afresh with the new ones.
void places_before_refill();
// Records the list whose first pair is `first_pair`, its "(" on `line`.
void places_note_list(Value first_pair, uint32_t line);
