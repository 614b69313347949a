// Output procedures and ports: display, write and newline to standard
// output or a port, and the whole-file procedures.
#include "../builtins/args.hpp"
#include "../printer/printer.hpp"

// The descriptor named by the first element of `rest` when it is a port;
// standard output otherwise.
static uint64_t resolve_output_fd(Value rest) {
  if (!is_pair(rest)) return 1;
  Value x = car_(rest);
  return is_port(x) ? port_fd(x) : 1;
}

// Runs `print` with output_fd set to the target for the length of the call.
template <typename Print>
static Value with_output_to(uint64_t fd, Print print) {
  uint64_t saved = output_fd;
  output_fd = fd;
  print();
  output_fd = saved;
  return VAL_VOID;
}

Value bi_display(Value args) {
  Value v = arg_any(args, BI_DISPLAY);
  return with_output_to(resolve_output_fd(args), [v] {
    if (is_string(v)) print_bytes(string_of(v)->bytes, string_of(v)->length);
    else scheme_print(v);
  });
}

Value bi_write(Value args) {
  Value v = arg_any(args, BI_WRITE);
  return with_output_to(resolve_output_fd(args), [v] { scheme_print(v); });
}

Value bi_newline(Value args) {
  return with_output_to(resolve_output_fd(args), [] { print_bytes("\n", 1); });
}

Value bi_open_output_file(Value) { return VAL_VOID; }
Value bi_close_port(Value) { return VAL_VOID; }
Value bi_portp(Value) { return VAL_VOID; }
Value bi_write_file(Value) { return VAL_VOID; }
Value bi_file_to_string(Value) { return VAL_VOID; }
