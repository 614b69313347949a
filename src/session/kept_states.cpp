#include "kept_states.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include "state_dir.hpp"

// Older states than this many stay listed (dropped) so that ,undo can say
// why it cannot go back that far.
constexpr size_t LISTED_MAX = 4 * KEEP_FILES;

static std::deque<KeptState> states;
static uint64_t next_serial;

static uint64_t size_of(const std::string& file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

static void remove_files() {
  for (KeptState& s : states) {
    if (s.kind == KeptState::FILE) unlink(s.file.c_str());
  }
}

void kept_reset_fresh() {
  remove_files();
  states.assign(1, {KeptState::FRESH, "", ""});
}

void kept_reset_to_file(const std::string& file) {
  remove_files();
  states.assign(1, {KeptState::FILE, file, ""});
}

std::string kept_next_file() {
  return state_dir.path + "/state-" + std::to_string(next_serial++) + ".snap";
}

// Drops the oldest files beyond the bounds; the newest always stays.
static void make_room() {
  size_t files = 0;
  uint64_t bytes = 0;
  for (auto s = states.rbegin(); s != states.rend(); ++s) {
    if (s->kind != KeptState::FILE) continue;
    files++;
    bytes += size_of(s->file);
    if (files > 1 && (files > KEEP_FILES || bytes > KEEP_BYTES)) {
      unlink(s->file.c_str());
      s->kind = KeptState::DROPPED;
    }
  }
  while (states.size() > LISTED_MAX) states.pop_front();
}

void kept_push(const std::string& datum, const std::string& file) {
  states.push_back({file.empty() ? KeptState::NOT_KEPT : KeptState::FILE, file, datum});
  make_room();
}

const KeptState& kept_back(size_t back) { return states[states.size() - 1 - back]; }

size_t kept_data_count() { return states.size() - 1; }

void kept_drop_newest(size_t count) {
  for (; count > 0 && states.size() > 1; count--) {
    if (states.back().kind == KeptState::FILE) unlink(states.back().file.c_str());
    states.pop_back();
  }
}
