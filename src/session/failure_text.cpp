#include "failure_text.hpp"

#include <algorithm>
#include <vector>

#include "library.hpp"

// An expression as a chain shows it: cut to this many bytes.
constexpr size_t EXPRESSION_SHOWN = 50;
// How many frames a too deep recursion shows, innermost first.
constexpr size_t DEEP_SHOWN = 4;

static std::string cut(const std::string& text, size_t most) {
  return text.size() <= most ? text : text.substr(0, most - 4) + " ...";
}

static bool same_frame(const ChainFrame& a, const ChainFrame& b) {
  return a.expression == b.expression && a.place == b.place;
}

// A block of frames that repeats right after itself: `size` frames from
// `first`, `count` times in all. A recursion through an operand
// alternates two frames, the call and the application it stands in.
struct Run {
  size_t first;
  size_t size;
  size_t count;
};

constexpr size_t BLOCK_MAX = 4;

static size_t repeats(const std::vector<ChainFrame>& chain, size_t first, size_t size) {
  size_t count = 1;
  while (first + (count + 1) * size <= chain.size()) {
    for (size_t i = 0; i < size; i++)
      if (!same_frame(chain[first + i], chain[first + count * size + i])) return count;
    count++;
  }
  return count;
}

static std::vector<Run> folded(const std::vector<ChainFrame>& chain) {
  std::vector<Run> runs;
  for (size_t at = 0; at < chain.size();) {
    Run best = {at, 1, repeats(chain, at, 1)};
    for (size_t size = 2; size <= BLOCK_MAX && best.count == 1; size++) {
      size_t count = repeats(chain, at, size);
      if (count > 1) best = {at, size, count};
    }
    runs.push_back(best);
    at += best.size * best.count;
  }
  return runs;
}

// "  in   EXPR   PLACE", then "  from EXPR ..." lines, places aligned; a
// repeated frame says "x N", a repeated block "these K again, x N".
static std::string chain_lines(const FailureReport& r, size_t most) {
  std::vector<Run> runs = folded(r.chain);
  std::vector<std::string> lines, places;
  size_t frames = 0, width = 0;
  for (const Run& run : runs) {
    if (lines.size() >= most) break;
    for (size_t i = 0; i < run.size; i++) {
      const ChainFrame& f = r.chain[run.first + i];
      lines.push_back(cut(f.expression, EXPRESSION_SHOWN));
      places.push_back(f.place + (run.size == 1 && run.count > 1 ? "  x " + std::to_string(run.count) : ""));
      width = std::max(width, lines.back().size());
    }
    if (run.size > 1) {
      lines.push_back("... these " + std::to_string(run.size) + " again, x " + std::to_string(run.count - 1));
      places.push_back("");
    }
    frames += run.size * run.count;
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); i++) {
    text += std::string(i == 0 ? "  in   " : i == 1 ? "  from " : "       ") + lines[i];
    if (!places[i].empty()) text += std::string(width - lines[i].size() + 2, ' ') + places[i];
    text += "\n";
  }
  if (r.depth > frames) text += "       ... and " + std::to_string(r.depth - frames) + " more\n";
  return text;
}

// "did you mean length?" for the bound names nearest an unbound one,
// which the worker found in the state.
static std::string near_misses(const std::string& near) {
  std::vector<std::string> names;
  for (size_t at = 0; at < near.size();) {
    size_t blank = near.find(' ', at);
    if (blank == std::string::npos) blank = near.size();
    if (blank > at) names.push_back(near.substr(at, blank - at));
    at = blank + 1;
  }
  if (names.empty()) return "";
  std::string text = "  did you mean ";
  for (size_t i = 0; i < names.size(); i++)
    text += names[i] + (i + 2 < names.size() ? ", " : i + 2 == names.size() ? " or " : "?\n");
  return text;
}

static std::string about(const FailureReport& r) {
  switch (r.kind) {
    case failure::BAD_ARGUMENT:
      if (r.argument == 0) return "  an argument is missing\n";
      return "  argument " + std::to_string(r.argument) + ": " + r.value + "\n";
    case failure::NOT_PROCEDURE: return "  in the operator's place: " + r.value + "\n";
    case failure::UNBOUND: {
      std::string file = library_file_defining(r.name);
      std::string text = near_misses(r.near);
      if (!file.empty()) text += "  " + r.name + " is defined in " + file + ", not loaded in this state\n";
      return text;
    }
    default: return "";
  }
}

std::string failure_text(const FailureReport& r, size_t chain_lines_max) {
  bool deep = r.kind == failure::TOO_DEEP || r.kind == failure::OUT_OF_MEMORY;
  return about(r) + chain_lines(r, deep ? DEEP_SHOWN : chain_lines_max);
}

std::string chain_text(const FailureReport& r) { return chain_lines(r, r.chain.size()); }
