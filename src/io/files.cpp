#include "files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filename.hpp"

// Descriptors opened here are never inherited: nothing this process runs
// needs them, and none may outlive its builtin.
int open_named_for_reading(const String* name) {
  char path[FILE_NAME_MAX + 1];
  if (!build_file_name(name, path)) return -1;
  return open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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

int64_t read_from_start(int fd, unsigned char* dest, int64_t size) {
  int64_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, dest + got, size_t(size - got), off_t(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}
