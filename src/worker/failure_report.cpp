#include "failure_report.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../eval/trace.hpp"
#include "../printer/printer.hpp"
#include "../reader/places.hpp"
#include "../runtime/env.hpp"
#include "../runtime/stack.hpp"
#include "../runtime/symbols.hpp"

// The most of a printed value a report keeps; the session cuts it shorter.
constexpr size_t PRINTED_KEPT = 160;

// A value printed by the interpreter's own printer into a sealed memory
// file of PRINTED_KEPT bytes: writes past it fail and are dropped, so a
// large value costs its walk and no memory. Newlines, tabs and other
// control bytes are shown escaped, so the text is one line.
static std::string printed(Value v) {
  int fd = memfd_create("printed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return "?";
  std::string text;
  if (ftruncate(fd, PRINTED_KEPT) == 0 && fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) == 0) {
    uint64_t saved = output_fd;
    output_fd = uint64_t(fd);
    scheme_print(v);
    output_fd = saved;
    off_t end = lseek(fd, 0, SEEK_CUR);
    char bytes[PRINTED_KEPT];
    ssize_t n = pread(fd, bytes, size_t(end > 0 ? end : 0), 0);
    for (ssize_t i = 0; i < n; i++) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == '\n') text += "\\n";
      else if (c == '\t') text += "\\t";
      else if (c < 0x20 || c == 0x7F) text += '?';
      else text += char(c);
    }
    if (end >= off_t(PRINTED_KEPT)) text += " ...";
  }
  close(fd);
  return text;
}

// "FILE:LINE" for a loaded file's list, "datum 3, line 2" for a typed
// one, "" when its place is not known.
static std::string place_of(Value expr) {
  Place place;
  if (!is_pair(expr) || !places_find(expr, &place)) return "";
  const std::string& source = places_source_name(place.source);
  std::string line = std::to_string(place.line);
  return source.compare(0, 6, "datum ") == 0 ? source + ", line " + line : source + ":" + line;
}

// The argument's position from 1 in the refusing handler's list.
static uint64_t position_in_args(Value value) {
  if (value == VAL_VOID) return 0;
  uint64_t at = 1;
  for (Value args = trace_handler_args; is_pair(args); args = cdr_(args), at++)
    if (car_(args) == value) return at;
  return 0;
}

static std::string counted(const uint8_t* name) {
  return name ? std::string(reinterpret_cast<const char*>(name + 1), name[0]) : "";
}

static void add_frame(FailureReport* r, Value expr) {
  if (!is_pair(expr)) return;
  r->depth++;
  if (r->chain.size() < CHAIN_SENT_MAX) r->chain.push_back({printed(expr), place_of(expr)});
}

static void add_chain(FailureReport* r) {
  for (const TraceFrame* f = trace_innermost; f; f = f->outer) {
    add_frame(r, f->nested);
    add_frame(r, f->expr);
  }
}

std::vector<std::string> state_names() {
  std::vector<std::string> names;
  for (Env b = global_env; b; b = b->next) {
    const SymbolName* s = symbol_of(b->symbol);
    names.emplace_back(reinterpret_cast<const char*>(s->name), s->length);
  }
#define KEYWORD_NAME(id, text, role) names.emplace_back(text);
  KEYWORD_LIST(KEYWORD_NAME)
#undef KEYWORD_NAME
  return names;
}

// Optimal string alignment distance: insertions, deletions, changes and
// swaps of two neighbours, each one step.
static size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    for (size_t j = 1; j <= b.size(); j++) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The names the state binds (and the keywords) nearest an unbound one,
// at most three: one step away for a name of up to five bytes, two for a
// longer one. A library's %helper only for a name that begins with "%".
static std::string nearest_names(const std::string& name) {
  std::vector<std::string> names = state_names();
  // A name of one or two bytes is near too many to say anything.
  if (name.size() <= 2) return "";
  size_t best = name.size() <= 5 ? 1 : 2;
  std::vector<std::string> nearest;
  for (const std::string& bound : names) {
    if (bound == name || bound.empty() || (bound[0] == '%' && name[0] != '%')) continue;
    size_t d = distance(name, bound);
    if (d > best) continue;
    if (d < best) nearest.clear();
    best = d;
    if (std::find(nearest.begin(), nearest.end(), bound) == nearest.end()) nearest.push_back(bound);
  }
  std::sort(nearest.begin(), nearest.end());
  std::string text;
  for (size_t i = 0; i < nearest.size() && i < 3; i++) text += (i ? " " : "") + nearest[i];
  return text;
}

static char kind_letter(FatalKind kind) {
  switch (kind) {
    case FatalKind::UNBOUND: return failure::UNBOUND;
    case FatalKind::NOT_PROCEDURE: return failure::NOT_PROCEDURE;
    case FatalKind::OUT_OF_MEMORY: return failure::OUT_OF_MEMORY;
    case FatalKind::TOO_DEEP: return failure::TOO_DEEP;
    case FatalKind::DIVISION_BY_ZERO: return failure::DIVISION_BY_ZERO;
    case FatalKind::BAD_ARGUMENT: return failure::BAD_ARGUMENT;
    case FatalKind::BAD_SYNTAX: return failure::BAD_SYNTAX;
  }
  return failure::BAD_SYNTAX;
}

// The stack the report is made on: below the depth limit lies a margin
// that a fatal error at the limit has not used; the report takes a part
// of it, so that printing the chain is not itself too deep.
constexpr uintptr_t REPORT_STACK = uintptr_t(256) << 10;

FailureReport failure_report_of_fatal(const FatalReport& fatal) {
  stack_floor -= REPORT_STACK;
  FailureReport r;
  r.kind = kind_letter(fatal.kind);
  if (fatal.kind == FatalKind::BAD_ARGUMENT) {
    r.name = counted(fatal.name);
    r.argument = position_in_args(fatal.value);
    if (fatal.value != VAL_VOID) r.value = printed(fatal.value);
  } else if (fatal.kind == FatalKind::UNBOUND) {
    const SymbolName* s = symbol_of(fatal.value);
    r.name.assign(reinterpret_cast<const char*>(s->name), s->length);
    r.near = nearest_names(r.name);
  } else if (fatal.kind == FatalKind::NOT_PROCEDURE) {
    r.value = printed(fatal.value);
  } else if (fatal.kind == FatalKind::BAD_SYNTAX && fatal.form) {
    r.name = fatal.form;
  }
  add_chain(&r);
  stack_floor += REPORT_STACK;
  return r;
}

FailureReport failure_report_of_interrupt() {
  FailureReport r;
  r.kind = failure::INTERRUPTED;
  add_chain(&r);
  return r;
}
