#include "reader.hpp"

#include <cstdlib>
#include <cstring>

#include "../runtime/errors.hpp"
#include "../runtime/heap.hpp"
#include "../runtime/stack.hpp"
#include "../runtime/symbols.hpp"
#include "../runtime/sysio.hpp"
#include "syntax.hpp"

unsigned char input_buf[INPUT_BUF_SIZE];
const unsigned char* input_buf_ptr = input_buf;
int64_t input_pos;
int64_t input_end;
uint64_t input_is_file;

// Within one top-level scheme_read an end of standard input, once seen,
// stays seen: on a terminal one Ctrl-D then ends the datum (or the run)
// instead of having to be typed once per look-ahead. The next call reads
// descriptor 0 afresh.
static bool stdin_ended;

InputSource input_save() {
#ifdef BW_TRACE
  return {input_buf_ptr, input_pos, input_end, input_is_file, place_cursor};
#else
  return {input_buf_ptr, input_pos, input_end, input_is_file};
#endif
}

// A source saved before places were cleared or replaced goes on unrecorded.
void input_restore(const InputSource& saved) {
  input_buf_ptr = saved.buf_ptr;
  input_pos = saved.pos;
  input_end = saved.end;
  input_is_file = saved.is_file;
#ifdef BW_TRACE
  place_cursor = saved.places;
  if (place_cursor.epoch != places_epoch) place_cursor = {};
#endif
}

void input_install_image(const unsigned char* image, int64_t length) {
  input_buf_ptr = image;
  input_pos = 0;
  input_end = length;
  input_is_file = 1;
#ifdef BW_TRACE
  place_cursor.from = 0;
  if (place_cursor.source != NO_SOURCE) place_cursor.newline = -1;
#endif
}

static bool refill() {
  if (input_is_file || stdin_ended) return false;
#ifdef BW_TRACE
  places_before_refill();
#endif
  ssize_t n = read_some(0, input_buf, INPUT_BUF_SIZE);
  if (n <= 0) {
    stdin_ended = true;
    return false;
  }
  input_end = n;
  input_pos = 0;
  return true;
}

static inline int peek_char() {
  if (__builtin_expect(input_pos < input_end, 1)) return input_buf_ptr[input_pos];
  if (!refill()) return END_OF_INPUT;
  return input_buf_ptr[input_pos];
}

static inline int read_char() {
  int c = peek_char();
  if (c >= 0) input_pos++;
  return c;
}

static void skip_ws() {
  for (;;) {
    int c = peek_char();
    if (is_blank(c)) {
      input_pos++;
    } else if (c == ';') {
      while ((c = read_char()) >= 0 && c != '\n') {
      }
    } else {
      return;
    }
  }
}

// Collects symbol bytes after the `have` bytes already in `buf`.
static Value read_symbol_rest(unsigned char* buf, int have, bool (*ends)(int)) {
  int n = have;
  while (n < SYMBOL_MAX) {
    int c = peek_char();
    if (ends(c)) break;
    buf[n++] = static_cast<unsigned char>(c);
    input_pos++;
  }
  return intern_symbol(buf, size_t(n));
}

static Value read_number(bool negative) {
  uint64_t value = 0;
  while (is_digit(peek_char())) value = value * 10 + uint64_t(read_char() - '0');
  if (negative) value = 0 - value;
  return make_int(int64_t(value));
}

// String bytes are gathered in a scratch buffer that grows as needed, so
// literals of any length are read whole.
static unsigned char* string_scratch;
static size_t string_scratch_cap;

static void scratch_reserve(size_t need) {
  if (need <= string_scratch_cap) return;
  size_t cap = string_scratch_cap ? string_scratch_cap : 256;
  while (cap < need) cap *= 2;
  void* p = realloc(string_scratch, cap);
  if (!p) die_oom();
  string_scratch = static_cast<unsigned char*>(p);
  string_scratch_cap = cap;
}

static Value read_string() {
  size_t n = 0;
  for (;;) {
    int c = read_char();
    if (c < 0 || c == '"') break;
    if (c == '\\') {
      c = read_char();
      if (c < 0) break;
      if (c == 'n') c = '\n';
      else if (c == 't') c = '\t';
    }
    scratch_reserve(n + 1);
    string_scratch[n++] = static_cast<unsigned char>(c);
  }
  return make_string(string_scratch, n);
}

static bool read_datum(Value* out);

// A datum that the input ends before (after a quote mark or a dotted
// tail's dot) reads as the integer 0.
static Value read_or_zero() {
  Value v;
  return read_datum(&v) ? v : make_int(0);
}

// The elements of a list whose "(" has been read, through its ")".
// Elements are linked in order as they are read, so long lists cost no
// native stack; only nesting does.
static Value read_list_elems() {
  check_depth();
#ifdef BW_TRACE
  uint32_t line = place_cursor.newline >= input_pos ? place_cursor.line : places_line_before_pos();
#endif
  Value head = VAL_NIL;
  Pair* last = nullptr;
  for (;;) {
    skip_ws();
    int c = peek_char();
    if (c < 0) return head;
    if (c == ')') {
      input_pos++;
      return head;
    }
    Value element;
    if (c == '.') {
      input_pos++;
      int next = peek_char();
      if (starts_dotted_tail(next)) {
        Value tail = read_or_zero();
        skip_ws();
        if (peek_char() == ')') input_pos++;
        if (!last) return tail;
        last->cdr = tail;
        return head;
      }
      unsigned char buf[SYMBOL_MAX];
      buf[0] = '.';
      element = read_symbol_rest(buf, 1, ends_dot_symbol);
    } else {
      read_datum(&element);  // the peek above guarantees a datum
    }
    Value cell = make_pair(element, VAL_NIL);
#ifdef BW_TRACE
    if (!last) places_note_list(cell, line);
#endif
    if (last) last->cdr = cell;
    else head = cell;
    last = pair_of(cell);
  }
}

static bool read_datum(Value* out) {
  for (;;) {
    skip_ws();
    int c = peek_char();
    switch (c) {
      case END_OF_INPUT:
        return false;
      case '(':
        input_pos++;
        *out = read_list_elems();
        return true;
      case ')':
        input_pos++;
        continue;
      case '\'': {
        input_pos++;
        check_depth();
        Value quoted = read_or_zero();
        *out = make_pair(sym_quote_val, make_pair(quoted, VAL_NIL));
        return true;
      }
      case '"':
        input_pos++;
        *out = read_string();
        return true;
      case '#': {
        input_pos++;
        int d = read_char();
        *out = d == 't' ? VAL_TRUE : d == 'f' ? VAL_FALSE : VAL_VOID;
        return true;
      }
      case '-': {
        input_pos++;
        if (is_digit(peek_char())) {
          *out = read_number(true);
        } else {
          unsigned char buf[SYMBOL_MAX];
          buf[0] = '-';
          *out = read_symbol_rest(buf, 1, ends_symbol);
        }
        return true;
      }
      default:
        if (is_digit(c)) {
          *out = read_number(false);
        } else {
          unsigned char buf[SYMBOL_MAX];
          *out = read_symbol_rest(buf, 0, ends_symbol);
        }
        return true;
    }
  }
}

bool scheme_read(Value* out) {
  stdin_ended = false;
  return read_datum(out);
}
