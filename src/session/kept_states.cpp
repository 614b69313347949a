#include "kept_states.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <unistd.h>

#include <deque>

#include "state_dir.hpp"

// Older states than this many stay listed (dropped) so that ,undo can say
// why it cannot go back that far.
constexpr size_t LISTED_MAX = 4 * KEEP_FILES;

static std::deque<KeptState> states;
static uint64_t next_serial;
// Files of dropped states, renamed for the next states to be written
// over: writing into a file's pages costs half of writing fresh ones.
static std::deque<std::string> spares;
constexpr size_t SPARES_MAX = 2;

static uint64_t size_of(const std::string& file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

static void remove_files() {
  for (KeptState& s : states) {
    if (s.kind == KeptState::FILE) unlink(s.file.c_str());
  }
  for (const std::string& file : spares) unlink(file.c_str());
  spares.clear();
}

static void drop_file(const std::string& file) {
  if (spares.size() < SPARES_MAX) spares.push_back(file);
  else unlink(file.c_str());
}

void kept_reset_fresh() {
  remove_files();
  states.assign(1, {KeptState::FRESH, "", "", 0});
}

void kept_reset_to_file(const std::string& file) {
  remove_files();
  states.assign(1, {KeptState::FILE, file, "", size_of(file)});
}

std::string kept_next_file() {
  std::string file = state_dir.path + "/state-" + std::to_string(next_serial++) + ".snap";
  for (; !spares.empty(); spares.pop_front()) {
    if (rename(spares.front().c_str(), file.c_str()) == 0) {
      spares.pop_front();
      break;
    }
  }
  return file;
}

// Drops the oldest files beyond the bounds; the newest always stays.
static void make_room() {
  size_t files = 0;
  uint64_t bytes = 0;
  for (auto s = states.rbegin(); s != states.rend(); ++s) {
    if (s->kind != KeptState::FILE) continue;
    files++;
    bytes += s->bytes;
    if (files > 1 && (files > KEEP_FILES || bytes > KEEP_BYTES)) {
      drop_file(s->file);
      s->kind = KeptState::DROPPED;
    }
  }
  while (states.size() > LISTED_MAX) states.pop_front();
}

void kept_push(const std::string& datum, const std::string& file) {
  states.push_back({file.empty() ? KeptState::NOT_KEPT : KeptState::FILE, file, datum,
                    file.empty() ? 0 : size_of(file)});
  make_room();
}

const KeptState& kept_back(size_t back) { return states[states.size() - 1 - back]; }

size_t kept_data_count() { return states.size() - 1; }

void kept_drop_newest(size_t count) {
  for (; count > 0 && states.size() > 1; count--) {
    if (states.back().kind == KeptState::FILE) drop_file(states.back().file);
    states.pop_back();
  }
}
