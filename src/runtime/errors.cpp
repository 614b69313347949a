#include "errors.hpp"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "sysio.hpp"

#ifdef BW_FUZZ
void (*fuzz_escape)(int status) = nullptr;
uint64_t fuzz_steps_left = ~uint64_t(0);
void die_out_of_steps() { process_exit(2); }
#endif

#ifdef BW_CHECKED_ACCESS
// A fault of the interpreter itself, not of the program it runs: abort, so
// that the test that met it fails loudly.
void die_wrong_record(Value v, uint64_t tag) {
  char text[96];
  size_t n = 0;
  for (const char* p = "Internal error: a word with tag "; *p; p++) text[n++] = *p;
  text[n++] = char('0' + tag_of(v));
  for (const char* p = " cast to a record of tag "; *p; p++) text[n++] = *p;
  text[n++] = char('0' + tag);
  text[n++] = '\n';
  write_all(2, text, n);
  abort();
}
#endif

#if defined(BW_CHECKED_ACCESS) || defined(BW_CHECKED_WALK)
void die_internal(const char* what) {
  char text[160];
  size_t n = 0;
  for (const char* p = "Internal error: "; *p; p++) text[n++] = *p;
  for (const char* p = what; *p && n < sizeof text - 1; p++) text[n++] = *p;
  text[n++] = '\n';
  write_all(2, text, n);
  abort();
}
#endif

void process_exit(int status) {
#ifdef BW_FUZZ
  if (fuzz_escape) fuzz_escape(status);
#endif
  _exit(status);
}

static void say(const char* text) { write_all(2, text, strlen(text)); }

#ifdef BW_TRACE
void (*fatal_observer)(const FatalReport&);
#endif

// Tells the traced build's observer what the error was about; nothing in
// the plain interpreter.
static void observe(FatalKind kind, Value value = VAL_VOID, const uint8_t* name = nullptr,
                    const char* form = nullptr) {
#ifdef BW_TRACE
  if (fatal_observer) fatal_observer({kind, value, name, form});
#else
  (void)kind, (void)value, (void)name, (void)form;
#endif
}

void die_oom() {
  say("Error: out of memory\n");
  observe(FatalKind::OUT_OF_MEMORY);
  process_exit(1);
}

void die_unbound(Value symbol) {
  const SymbolName* name = symbol_of(symbol);
  say("Error: unbound variable: ");
  write_all(2, name->name, name->length);
  say("\n");
  observe(FatalKind::UNBOUND, symbol);
  process_exit(1);
}

void (*not_procedure_observer)(Value op, Value args);

void die_not_procedure(Value op, Value args) {
  if (not_procedure_observer) not_procedure_observer(op, args);
  say("Error: not a procedure\n");
  observe(FatalKind::NOT_PROCEDURE, op);
  process_exit(1);
}

void die_too_deep() {
  say("Error: recursion too deep\n");
  observe(FatalKind::TOO_DEEP);
  process_exit(1);
}

void die_division_by_zero() {
  say("Error: division by zero\n");
  observe(FatalKind::DIVISION_BY_ZERO);
  process_exit(1);
}

// The bad-argument and bad-syntax messages are assembled first so that
// each leaves in one request; names are at most 255 bytes. The
// unbound-variable message (die_unbound) goes out in three writes.
static void say_with_name(const char* prefix, const void* name, size_t length) {
  char buf[320];
  size_t plen = strlen(prefix);
  memcpy(buf, prefix, plen);
  memcpy(buf + plen, name, length);
  buf[plen + length] = '\n';
  write_all(2, buf, plen + length + 1);
}

void die_bad_argument(const uint8_t* counted_name, Value refused) {
  say_with_name("Error: bad argument to ", counted_name + 1, counted_name[0]);
  observe(FatalKind::BAD_ARGUMENT, refused, counted_name);
  process_exit(1);
}

void die_bad_syntax(const char* form) {
  say_with_name("Error: bad syntax in ", form, strlen(form));
  observe(FatalKind::BAD_SYNTAX, VAL_VOID, nullptr, form);
  process_exit(1);
}

constexpr int BROKEN_PIPE_STATUS = 128 + 13;  // 128 + SIGPIPE

void die_broken_pipe() { process_exit(BROKEN_PIPE_STATUS); }
