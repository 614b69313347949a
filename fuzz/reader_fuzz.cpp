// The reader and printer on any bytes. Reading never fails; every datum
// whose printed form is readable must print, read back and print again to
// the same text, and that text must hold exactly one datum.
#include <cstdlib>
#include <cstring>

#include "harness.hpp"
#include "printer/printer.hpp"
#include "reader/reader.hpp"
#include "runtime/stack.hpp"

// Printed forms the reader does not read back as the same datum: the void
// value (#<void>), strings holding a double quote or a backslash (printed
// unescaped), and the symbol "." inside a list, which reads back as the
// dot of a dotted tail.
static bool readable(Value v, bool in_list) {
  check_depth();
  for (;;) {
    switch (tag_of(v)) {
      case TAG_INT: return true;
      case TAG_SPECIAL: return v != VAL_VOID;
      case TAG_SYM: {
        const SymbolName* s = symbol_of(v);
        return !(in_list && s->length == 1 && s->name[0] == '.');
      }
      case TAG_STRING: {
        const String* s = string_of(v);
        return !memchr(s->bytes, '"', s->length) && !memchr(s->bytes, '\\', s->length);
      }
      case TAG_PAIR: {
        if (!readable(car_(v), true)) return false;
        Value rest = cdr_(v);
        if (is_pair(rest)) {
          v = rest;
          continue;
        }
        return readable(rest, false);
      }
      default: return false;  // the reader makes no other kind
    }
  }
}

// The texts live in static storage: a run that ends in a fatal error
// (data nested too deep) leaves through a longjmp, past any destructor.
static std::string first_text, second_text;

static void print_into(Value v, std::string& text) {
  captured_output.clear();
  scheme_print(v);
  text = captured_output;
}

static void check_round_trip(Value datum) {
  print_into(datum, first_text);
  InputSource saved = input_save();
  input_install_image(reinterpret_cast<const unsigned char*>(first_text.data()),
                      int64_t(first_text.size()));
  Value again;
  if (!scheme_read(&again)) abort();
  Value extra;
  if (scheme_read(&extra)) abort();  // the text held more than one datum
  print_into(again, second_text);
  if (second_text != first_text) abort();
  input_restore(saved);
}

static void read_all(const uint8_t* data, size_t size) {
  capture_stdout = true;
  output_fd = 1;
  input_install_image(data, int64_t(size));
  Value datum;
  while (scheme_read(&datum))
    if (readable(datum, false)) check_round_trip(datum);
  capture_stdout = false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_INPUT) return -1;
  run_input(read_all, data, size);
  capture_stdout = false;
  return 0;
}
