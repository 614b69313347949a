#include "held_states.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>

// Older states than this many stay listed, so that ,undo can say why it
// cannot go back that far.
constexpr size_t LISTED_MAX = 4 * UNDO_LEVELS;

static std::deque<HeldState> states;

static void drop(HeldState& s) {
  if (s.kind == HeldState::HELD) worker_end(s.holder);
  s.kind = HeldState::DROPPED;
}

void held_stop_all() {
  for (HeldState& s : states) drop(s);
  states.clear();
}

void held_reset(const Worker& first, uint64_t heap_bytes) {
  held_stop_all();
  states.push_back({HeldState::HELD, first, "", heap_bytes});
}

// Keeps UNDO_LEVELS data undoable: the states before them are dropped.
static void keep_levels() {
  size_t held = 0;
  for (auto s = states.rbegin(); s != states.rend(); ++s) {
    if (s->kind == HeldState::HELD && ++held > UNDO_LEVELS + 1) drop(*s);
  }
  while (states.size() > LISTED_MAX) states.pop_front();
}

void held_push(const Worker& holder, const std::string& datum, uint64_t heap_bytes) {
  states.push_back({HeldState::HELD, holder, datum, heap_bytes});
  keep_levels();
}

HeldState& held_back(size_t back) { return states[states.size() - 1 - back]; }

size_t held_data_count() { return states.size() - 1; }

void held_drop_newest(size_t count) {
  for (; count > 0 && states.size() > 1; count--) {
    drop(states.back());
    states.pop_back();
  }
}

bool held_check_lost(size_t back) {
  HeldState& s = held_back(back);
  if (s.kind == HeldState::HELD && !worker_alive(s.holder)) s.kind = HeldState::LOST;
  return s.kind == HeldState::LOST;
}

// A field of /proc/PID/smaps_rollup in bytes (0 when it cannot be read).
static uint64_t rollup_bytes(pid_t pid, const char* field) {
  std::string path = "/proc/" + std::to_string(pid) + "/smaps_rollup";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  const char* at = strstr(text, field);
  return at ? strtoull(at + strlen(field), nullptr, 10) * 1024 : 0;
}

// The memory the processes of every level use together (their
// proportional shares add up to it), less what the newest maps.
static uint64_t memory_beyond_newest() {
  uint64_t together = 0;
  for (HeldState& s : states)
    if (s.kind == HeldState::HELD) together += rollup_bytes(s.holder.pid, "Pss:");
  uint64_t newest = rollup_bytes(held_back(0).holder.pid, "Rss:");
  return together > newest ? together - newest : 0;
}

void held_keep_within_memory() {
  for (HeldState& s : states) {
    if (&s == &held_back(0) || memory_beyond_newest() <= UNDO_MEMORY) return;
    if (s.kind == HeldState::HELD) drop(s);
  }
}

bool held_drop_oldest() {
  for (HeldState& s : states) {
    if (&s == &held_back(0)) return false;
    if (s.kind == HeldState::HELD) {
      drop(s);
      return true;
    }
  }
  return false;
}
