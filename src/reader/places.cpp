#include "places.hpp"

#ifdef BW_TRACE
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "reader.hpp"

PlaceCursor place_cursor;
uint64_t places_epoch;

namespace {

std::vector<Place> recorded;
bool in_order = true;           // each place recorded lies above the one before it
std::vector<Place> by_address;  // while not in order: a prefix of `recorded`, sorted
std::vector<std::string> names;
std::unordered_map<std::string, uint32_t> index_of;
const std::string no_name;

bool lower(const Place& a, const Place& b) { return a.address < b.address; }

bool increasing(const std::vector<Place>& places) {
  for (size_t i = 1; i < places.size(); i++)
    if (places[i].address <= places[i - 1].address) return false;
  return true;
}

// The places sorted by address: `recorded` itself while in order, else the
// copy, with what was recorded since it was last asked for merged in.
const std::vector<Place>& searchable() {
  if (in_order) return recorded;
  size_t old = by_address.size();
  if (old < recorded.size()) {
    by_address.insert(by_address.end(), recorded.begin() + long(old), recorded.end());
    std::sort(by_address.begin() + long(old), by_address.end(), lower);
    std::inplace_merge(by_address.begin(), by_address.begin() + long(old), by_address.end(), lower);
  }
  return by_address;
}

// What the reader is reading and what a load saved stops being recorded.
void end_recording() {
  places_epoch++;
  place_cursor.source = NO_SOURCE;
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
  place_cursor = {source, first_line, input_pos, places_epoch};
}

bool places_find(uint64_t address, Place* out) {
  const std::vector<Place>& sorted = searchable();
  Place key{address & ~TAG_MASK, 0, 0};
  auto it = std::lower_bound(sorted.begin(), sorted.end(), key, lower);
  if (it == sorted.end() || it->address != key.address) return false;
  *out = *it;
  return true;
}

const std::vector<Place>& places_all() { return recorded; }
const std::vector<std::string>& places_sources() { return names; }

void places_replace(std::vector<Place> places, std::vector<std::string> sources) {
  recorded = std::move(places);
  names = std::move(sources);
  index_of.clear();
  for (uint32_t i = 0; i < names.size(); i++) index_of.emplace(names[i], i);
  in_order = increasing(recorded);
  by_address.clear();
  end_recording();
}

void places_clear() { places_replace({}, {}); }

// ---- the reader's side ----------------------------------------------------

// Counts the newlines of input_buf_ptr[counted, to) into the cursor's line.
static void count_lines_to(int64_t to) {
  PlaceCursor& c = place_cursor;
  if (c.counted > to) c.counted = to;  // a position the host moved back
  const unsigned char* at = input_buf_ptr + c.counted;
  const unsigned char* end = input_buf_ptr + to;
  while (const void* newline = memchr(at, '\n', size_t(end - at))) {
    c.line++;
    at = static_cast<const unsigned char*>(newline) + 1;
  }
  c.counted = to;
}

uint32_t places_line_before_pos() {
  if (place_cursor.source == NO_SOURCE) return 0;
  count_lines_to(input_pos);
  return place_cursor.line;
}

void places_before_refill() {
  if (place_cursor.source != NO_SOURCE) count_lines_to(input_end);
  place_cursor.counted = 0;
}

void places_note_list(Value first_pair, uint32_t line) {
  if (place_cursor.source == NO_SOURCE) return;
  uint64_t address = first_pair & ~TAG_MASK;
  if (!recorded.empty() && address <= recorded.back().address) in_order = false;
  recorded.push_back({address, line, place_cursor.source});
}
#endif
