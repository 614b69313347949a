// Named files: opening and sizing them for the file builtins, and the
// whole-file procedures "write-file" and "file->string".
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../builtins/args.hpp"
#include "../runtime/heap.hpp"
#include "../runtime/sysio.hpp"
#include "filename.hpp"

// Descriptors opened here are never inherited: nothing this process runs
// needs them, and none may outlive its builtin.
int open_named_for_reading(const String* name) {
  char path[FILE_NAME_MAX + 1];
  if (!build_file_name(name, path)) return -1;
  return open_for_reading(path);
}

int open_named_for_writing(const String* name) {
  char path[FILE_NAME_MAX + 1];
  if (!build_file_name(name, path)) return -1;
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

int64_t readable_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  off_t end = lseek(fd, 0, SEEK_END);
  return end < 0 ? -1 : int64_t(end);
}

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
