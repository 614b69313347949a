// Output procedures and ports: display, write and newline to standard
// output or a port; opening, closing and recognising ports.
#include <unistd.h>

#include "../builtins/args.hpp"
#include "../printer/printer.hpp"
#include "../runtime/sysio.hpp"
#include "files.hpp"

int port_reserved_fd = -1;

// Whether a port names the reserved descriptor, as the writes and the
// close see it (as an int: a larger number wraps).
static bool port_is_reserved(Value port) { return int(port_fd(port)) == port_reserved_fd; }

// The descriptor a port names; one that is never open for the reserved one.
static uint64_t port_descriptor(Value port) { return port_is_reserved(port) ? ~uint64_t(0) : port_fd(port); }

// The descriptor named by the first element of `rest` when it is a port;
// standard output otherwise.
static uint64_t resolve_output_fd(Value rest) {
  if (!is_pair(rest)) return 1;
  Value x = car_(rest);
  return is_port(x) ? port_descriptor(x) : 1;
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

// A port on a fresh descriptor; #f when the file cannot be opened.
Value bi_open_output_file(Value args) {
  int fd = open_named_for_writing(arg_string(args, BI_OPENOUT));
  return fd < 0 ? VAL_FALSE : make_port(uint64_t(fd));
}

// Closing leaves the port value as it is; a value that is not a port is
// left alone.
Value bi_close_port(Value args) {
  Value p = arg_any(args, BI_CLOSEPORT);
  if (is_port(p) && !port_is_reserved(p)) close(int(port_fd(p)));
  return VAL_VOID;
}

Value bi_portp(Value args) { return make_bool(is_port(arg_any(args, BI_PORTP))); }
