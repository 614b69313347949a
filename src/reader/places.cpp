#include "places.hpp"

#ifdef BW_TRACE
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "../runtime/errors.hpp"
#include "reader.hpp"

PlaceCursor place_cursor;
uint64_t places_epoch;

namespace {

// The places in the order recorded, in a buffer of their own, so that
// recording one (the reader does, for every list) is two stores and a
// count: the buffer grows once it is full, so there is always room.
Place* recorded;
size_t recorded_count, recorded_capacity;
bool in_order = true;           // each place recorded lies above the one before it
uint64_t last_address;          // the address of the place recorded last
std::vector<Place> by_address;  // while not in order: a prefix of the places, sorted
std::vector<Place> all;         // what places_all last gave
std::vector<std::string> names;
std::unordered_map<std::string, uint32_t> index_of;
const std::string no_name;

bool lower(const Place& a, const Place& b) { return a.address < b.address; }

[[gnu::noinline]] void grow_recorded() {
  size_t capacity = recorded_capacity ? 2 * recorded_capacity : 4096;
  void* grown = realloc(recorded, capacity * sizeof(Place));
  if (!grown) die_oom();
  recorded = static_cast<Place*>(grown);
  recorded_capacity = capacity;
}

inline void record(const Place& place) {
  in_order &= place.address > last_address;
  last_address = place.address;
  recorded[recorded_count] = place;
  if (__builtin_expect(++recorded_count == recorded_capacity, 0)) grow_recorded();
}

// The recorded_count places sorted by address: the places themselves while
// in order, else the copy, with what was recorded since it was last asked
// for merged in.
const Place* searchable() {
  if (in_order) return recorded;
  size_t old = by_address.size();
  if (old < recorded_count) {
    by_address.insert(by_address.end(), recorded + old, recorded + recorded_count);
    std::sort(by_address.begin() + long(old), by_address.end(), lower);
    std::inplace_merge(by_address.begin(), by_address.begin() + long(old), by_address.end(), lower);
  }
  return by_address.data();
}

// What the reader is reading and what a load saved stops being recorded.
void end_recording() {
  places_epoch++;
  place_cursor.source = NO_SOURCE;
  place_cursor.newline = NO_NEWLINE;
}

}  // namespace

uint32_t places_add_source(const std::string& name) {
  auto [it, fresh] = index_of.emplace(name, uint32_t(names.size()));
  if (fresh) names.push_back(name);
  return it->second;
}

const std::string& places_source_name(uint32_t source) {
  return source < names.size() ? names[source] : no_name;
}

void places_begin(uint32_t source, uint32_t first_line) {
  if (!recorded_capacity) grow_recorded();
  place_cursor = {source, first_line, input_pos, -1, places_epoch};
}

bool places_find(uint64_t address, Place* out) {
  const Place* sorted = searchable();
  Place key{address & ~TAG_MASK, 0, 0};
  const Place* it = std::lower_bound(sorted, sorted + recorded_count, key, lower);
  if (it == sorted + recorded_count || it->address != key.address) return false;
  *out = *it;
  return true;
}

const std::vector<Place>& places_all() {
  all.assign(recorded, recorded + recorded_count);
  return all;
}

const std::vector<std::string>& places_sources() { return names; }

void places_replace(std::vector<Place> places, std::vector<std::string> sources) {
  free(recorded);
  recorded = nullptr;
  recorded_count = recorded_capacity = 0;
  grow_recorded();
  in_order = true;
  last_address = 0;
  by_address.clear();
  std::vector<Place>().swap(all);
  for (const Place& place : places) record(place);
  names = std::move(sources);
  index_of.clear();
  for (uint32_t i = 0; i < names.size(); i++) index_of.emplace(names[i], i);
  end_recording();
}

void places_clear() { places_replace({}, {}); }

// ---- the reader's side ----------------------------------------------------

// The first newline of the input at or after `at`, else input_end.
static int64_t newline_from(int64_t at) {
  if (at >= input_end) return input_end;
  const void* found = memchr(input_buf_ptr + at, '\n', size_t(input_end - at));
  return found ? static_cast<const unsigned char*>(found) - input_buf_ptr : input_end;
}

// Counts the newlines before `to` into the cursor's line.
[[gnu::noinline]] static void count_lines_to(int64_t to) {
  PlaceCursor& c = place_cursor;
  if (c.newline < 0) c.newline = newline_from(c.from);
  while (c.newline < to) {
    c.line++;
    c.newline = newline_from(c.newline + 1);
  }
}

uint32_t places_line_before_pos() {
  PlaceCursor& c = place_cursor;
  if (c.source == NO_SOURCE) return 0;
  if (c.newline < input_pos) count_lines_to(input_pos);
  return c.line;
}

void places_before_refill() {
  if (place_cursor.source == NO_SOURCE) return;
  count_lines_to(input_end);
  place_cursor.from = 0;
  place_cursor.newline = -1;
}

void places_note_list(Value first_pair, uint32_t line) {
  if (place_cursor.source != NO_SOURCE) record({first_pair & ~TAG_MASK, line, place_cursor.source});
}
#endif
