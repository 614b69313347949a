#include "failure_text.hpp"

#include <algorithm>

#include "library.hpp"

// An expression as a chain shows it: cut to this many bytes.
constexpr size_t EXPRESSION_SHOWN = 50;
// How many frames a too deep recursion shows, innermost first.
constexpr size_t DEEP_SHOWN = 4;

static std::string cut(const std::string& text, size_t most) {
  return text.size() <= most ? text : text.substr(0, most - 4) + " ...";
}

// Frames in a row with the same expression and place, as one line.
struct Run {
  const ChainFrame* frame;
  size_t count;
};

static std::vector<Run> folded(const std::vector<ChainFrame>& chain) {
  std::vector<Run> runs;
  for (const ChainFrame& f : chain) {
    if (!runs.empty() && runs.back().frame->expression == f.expression && runs.back().frame->place == f.place)
      runs.back().count++;
    else
      runs.push_back({&f, 1});
  }
  return runs;
}

// "  in   EXPR   PLACE", then "  from EXPR ..." lines, places aligned.
static std::string chain_lines(const FailureReport& r, size_t most) {
  std::vector<Run> runs = folded(r.chain);
  size_t shown = std::min(runs.size(), most), width = 0, frames = 0;
  for (size_t i = 0; i < shown; i++) width = std::max(width, cut(runs[i].frame->expression, EXPRESSION_SHOWN).size());
  std::string text;
  for (size_t i = 0; i < shown; i++) {
    std::string expression = cut(runs[i].frame->expression, EXPRESSION_SHOWN);
    std::string line = std::string(i == 0 ? "  in   " : i == 1 ? "  from " : "       ") + expression;
    if (!runs[i].frame->place.empty() || runs[i].count > 1)
      line += std::string(width - expression.size() + 2, ' ') + runs[i].frame->place;
    if (runs[i].count > 1) line += "  x " + std::to_string(runs[i].count);
    text += line + "\n";
    frames += runs[i].count;
  }
  if (r.depth > frames) text += "       ... and " + std::to_string(r.depth - frames) + " more\n";
  return text;
}

// Optimal string alignment distance: insertions, deletions, changes and
// swaps of two neighbours, each one step.
static size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    for (size_t j = 1; j <= b.size(); j++) {
      size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// "did you mean length?" for the bound names nearest an unbound one.
static std::string near_misses(const std::string& name, const std::vector<std::string>& names) {
  size_t most = name.size() <= 4 ? 1 : 2, best = most + 1;
  std::vector<std::string> nearest;
  for (const std::string& bound : names) {
    if (bound == name || (bound[0] == '%' && name[0] != '%')) continue;
    size_t d = distance(name, bound);
    if (d > most || d > best) continue;
    if (d < best) nearest.clear();
    best = d;
    if (std::find(nearest.begin(), nearest.end(), bound) == nearest.end()) nearest.push_back(bound);
  }
  if (nearest.empty()) return "";
  std::sort(nearest.begin(), nearest.end());
  if (nearest.size() > 3) nearest.resize(3);
  std::string text = "  did you mean ";
  for (size_t i = 0; i < nearest.size(); i++)
    text += nearest[i] + (i + 2 < nearest.size() ? ", " : i + 2 == nearest.size() ? " or " : "?\n");
  return text;
}

static std::string about(const FailureReport& r, const std::vector<std::string>& names) {
  switch (r.kind) {
    case failure::BAD_ARGUMENT:
      if (r.argument == 0) return "  an argument is missing\n";
      return "  argument " + std::to_string(r.argument) + ": " + r.value + "\n";
    case failure::NOT_PROCEDURE: return "  in the operator's place: " + r.value + "\n";
    case failure::UNBOUND: {
      std::string file = library_file_defining(r.name);
      std::string text = near_misses(r.name, names);
      if (!file.empty()) text += "  " + r.name + " is defined in " + file + ", not loaded in this state\n";
      return text;
    }
    default: return "";
  }
}

std::string failure_text(const FailureReport& r, const std::vector<std::string>& names, size_t chain_lines_max) {
  bool deep = r.kind == failure::TOO_DEEP || r.kind == failure::OUT_OF_MEMORY;
  return about(r, names) + chain_lines(r, deep ? DEEP_SHOWN : chain_lines_max);
}

std::string chain_text(const FailureReport& r) { return chain_lines(r, r.chain.size()); }
