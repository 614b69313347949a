// "portal-resume" on any snapshot file. A resume either refuses the file
// (#f, nothing changed) or installs it; an installed heap must hold
// everything reachable from its global environment inside the image, and
// the interpreter must go on working with it: evaluating, saving and
// resuming again.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "driver/repl.hpp"
#include "eval/toplevel.hpp"
#include "harness.hpp"
#include "reader/reader.hpp"
#include "runtime/env.hpp"
#include "runtime/heap.hpp"
#include "runtime/sysio.hpp"

static const char resume_text[] = "(portal-resume \"snap\")";
// What the seed snapshots define: a run stops at the first missing name.
static const char after_text[] =
    "x l v s (f 3) (g l) (map f (list 1 2)) (portal-save \"again\") (portal-resume \"again\") "
    "(f x) (display v) (newline) (write l)";

// ---- the oracle: every record reachable from global_env is in the image ----

static std::unordered_set<uint64_t> seen;
static std::vector<Value> pending;
static std::vector<const Binding*> chains;

static void must_lie_in_image(const void* record, uint64_t size) {
  uint64_t a = reinterpret_cast<uint64_t>(record);
  if (a < heap_base || a > heap_ptr || size > heap_ptr - a) abort();
}

static void visit_chain(const Binding* b) {
  for (; b; b = b->next) {
    if (!seen.insert(reinterpret_cast<uint64_t>(b)).second) return;
    must_lie_in_image(b, sizeof(Binding));
    pending.push_back(b->symbol);
    pending.push_back(b->value);
  }
}

static void visit(Value v) {
  if (is_int(v) || is_special(v) || is_builtin(v)) return;
  if (!seen.insert(v).second) return;
  void* record = record_of(v);
  must_lie_in_image(record, 1);
  switch (tag_of(v)) {
    case TAG_PAIR:
      must_lie_in_image(record, sizeof(Pair));
      pending.push_back(car_(v));
      pending.push_back(cdr_(v));
      return;
    case TAG_SYM:
      must_lie_in_image(record, 1 + symbol_of(v)->length);
      return;
    case TAG_STRING:
      must_lie_in_image(record, sizeof(String));
      must_lie_in_image(record, string_record_size(string_of(v)->length));
      return;
    case TAG_VECTOR: {
      must_lie_in_image(record, sizeof(Vector));
      Vector* vec = vector_of(v);
      must_lie_in_image(record, vector_record_size(vec->count));
      for (uint64_t i = 0; i < vec->count; i++) pending.push_back(vec->elements[i]);
      return;
    }
    case TAG_CLOSURE: {
      must_lie_in_image(record, sizeof(Closure));
      Closure* c = closure_of(v);
      pending.push_back(c->params);
      pending.push_back(c->body);
      chains.push_back(c->env);
      return;
    }
  }
}

static void check_reachable_in_image() {
  seen.clear();
  pending.clear();
  chains.assign(1, global_env);
  while (!chains.empty() || !pending.empty()) {
    if (!chains.empty()) {
      const Binding* b = chains.back();
      chains.pop_back();
      visit_chain(b);
      continue;
    }
    Value v = pending.back();
    pending.pop_back();
    visit(v);
  }
}

// ---- the run ------------------------------------------------------------------

static void write_snapshot_file(const uint8_t* data, size_t size) {
  int fd = open("snap", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) abort();
  write_all(fd, data, size);
  close(fd);
}

static void install_text(const char* text) {
  input_install_image(reinterpret_cast<const unsigned char*>(text), int64_t(strlen(text)));
}

static void resume_and_use(const uint8_t* data, size_t size) {
  write_snapshot_file(data, size);
  install_text(resume_text);
  Value datum;
  if (!scheme_read(&datum)) abort();
  if (eval_toplevel(datum) != VAL_TRUE) return;
  check_reachable_in_image();
  install_text(after_text);
  repl_top();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_INPUT) return -1;
  run_input(resume_and_use, data, size);
  return 0;
}
