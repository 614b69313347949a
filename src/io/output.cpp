// Output procedures and ports: display, write and newline to standard
// output or a port, and the whole-file procedures.
#include <unistd.h>

#include "../builtins/args.hpp"
#include "../printer/printer.hpp"
#include "../runtime/syswrite.hpp"
#include "files.hpp"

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

// A port on a fresh descriptor; #f when the file cannot be opened.
Value bi_open_output_file(Value args) {
  int fd = open_named_for_writing(arg_string(args, BI_OPENOUT));
  return fd < 0 ? VAL_FALSE : make_port(uint64_t(fd));
}

// Closing leaves the port value as it is; a value that is not a port is
// left alone.
Value bi_close_port(Value args) {
  Value p = arg_any(args, BI_CLOSEPORT);
  if (is_port(p)) close(int(port_fd(p)));
  return VAL_VOID;
}

Value bi_portp(Value args) { return make_bool(is_port(arg_any(args, BI_PORTP))); }

// #t only when every byte reached the file and the close succeeded: a
// full disk shows at the write or, on some file systems, at the close.
Value bi_write_file(Value args) {
  String* name = arg_string(args, BI_WRITEFILE);
  String* content = arg_string(args, BI_WRITEFILE);
  int fd = open_named_for_writing(name);
  if (fd < 0) return VAL_FALSE;
  bool written = write_all(fd, content->bytes, content->length);
  bool closed = close(fd) == 0;
  return make_bool(written && closed);
}

// The whole file as a String sized once from the file's size. A file that
// ends before that size gives the bytes it had; the String holds exactly
// the bytes read. A file larger than a heap chunk gets a block of its own.
Value bi_file_to_string(Value args) {
  int fd = open_named_for_reading(arg_string(args, BI_FILETOSTR));
  if (fd < 0) return VAL_FALSE;
  int64_t size = readable_size(fd);
  if (size < 0) {
    close(fd);
    return VAL_FALSE;
  }
  String* s = alloc_string(uint64_t(size));
  int64_t got = read_from_start(fd, s->bytes, size);
  close(fd);
  if (got < 0) return VAL_FALSE;
  s->length = uint64_t(got);
  return tag_record(s, TAG_STRING);
}
