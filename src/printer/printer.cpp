#include "printer.hpp"

#include <cerrno>
#include <cstring>

#include "../runtime/errors.hpp"
#include "../runtime/heap.hpp"
#include "../runtime/stack.hpp"
#include "../runtime/sysio.hpp"

uint64_t output_fd = 1;
OutputMark output_marks[OUTPUT_MARKS];
uint64_t output_serial;

static char num_buf[64];

// A failed write is dropped (a closed port, a full disk), except on
// standard output whose reader has gone: nothing written there can ever
// arrive, so the run ends.
void print_bytes(const void* bytes, uint64_t length) {
  if (output_fd < OUTPUT_MARKS && length)
    output_marks[output_fd] = {++output_serial, static_cast<const unsigned char*>(bytes)[length - 1]};
  if (write_all(int(output_fd), bytes, length)) return;
  if (output_fd == 1 && errno == EPIPE) die_broken_pipe();
}

static void print_text(const char* text) { print_bytes(text, strlen(text)); }

// "00" to "99", so that one division gives two digits.
static const char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Digits of |n| placed backward from the end of `end`; returns the first.
static char* digits_backward(uint64_t magnitude, char* end) {
  char* p = end;
  while (magnitude >= 100) {
    uint64_t pair = magnitude % 100;
    magnitude /= 100;
    p -= 2;
    memcpy(p, DIGIT_PAIRS + 2 * pair, 2);
  }
  if (magnitude >= 10) {
    p -= 2;
    memcpy(p, DIGIT_PAIRS + 2 * magnitude, 2);
  } else {
    *--p = char('0' + magnitude);
  }
  return p;
}

void print_int64(int64_t n) {
  uint64_t magnitude = uint64_t(n);
  if (n < 0) {
    print_text("-");
    magnitude = 0 - magnitude;
  }
  char* end = num_buf + sizeof num_buf;
  char* first = digits_backward(magnitude, end);
  print_bytes(first, uint64_t(end - first));
}

char* format_int64_backward(int64_t n, char* end) {
  uint64_t magnitude = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
  char* p = digits_backward(magnitude, end);
  if (n < 0) *--p = '-';
  return p;
}

int format_int64(int64_t n, char* buf) {
  char tmp[INT64_TEXT_MAX];
  char* end = tmp + sizeof tmp;
  char* p = format_int64_backward(n, end);
  int len = int(end - p);
  memcpy(buf, p, size_t(len));
  return len;
}

static void print_special(Value v) {
  switch (v) {
    case VAL_NIL: print_text("()"); return;
    case VAL_TRUE: print_text("#t"); return;
    case VAL_FALSE: print_text("#f"); return;
    default: print_text(is_port(v) ? "#<port>" : "#<void>"); return;
  }
}

static void print_list(Value v) {
  print_text("(");
  scheme_print(car_(v));
  Value r = cdr_(v);
  while (is_pair(r)) {
    print_text(" ");
    scheme_print(car_(r));
    r = cdr_(r);
  }
  if (r != VAL_NIL) {
    print_text(" . ");
    scheme_print(r);
  }
  print_text(")");
}

// A vector being printed carries VECTOR_PRINT_MARK in its count until it
// is done, so meeting it again inside itself prints "#<cycle>" instead of
// recursing without end.
static void print_vector(Value v) {
  Vector* vec = vector_of(v);
  if (vec->count & VECTOR_PRINT_MARK) {
    print_text("#<cycle>");
    return;
  }
  uint64_t count = vec->count;
  vec->count = count | VECTOR_PRINT_MARK;
  print_text("#(");
  for (uint64_t i = 0; i < count; i++) {
    if (i) print_text(" ");
    scheme_print(vec->elements[i]);
  }
  print_text(")");
  vec->count = count;
}

void scheme_print(Value v) {
  check_depth();
  switch (tag_of(v)) {
    case TAG_INT: print_int64(int_of(v)); return;
    case TAG_PAIR: print_list(v); return;
    case TAG_SYM: {
      const SymbolName* s = symbol_of(v);
      print_bytes(s->name, s->length);
      return;
    }
    case TAG_CLOSURE: print_text("#<procedure>"); return;
    case TAG_BUILTIN: print_text("#<builtin>"); return;
    case TAG_SPECIAL: print_special(v); return;
    case TAG_STRING: {
      const String* s = string_of(v);
      print_text("\"");
      print_bytes(s->bytes, s->length);
      print_text("\"");
      return;
    }
    case TAG_VECTOR: print_vector(v); return;
  }
}
