#include "whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

// A descriptor of the regular file at `path` and its size, or -1.
// O_NONBLOCK keeps open() from waiting on a FIFO; reads of a regular file
// do not heed it.
static int open_regular(const std::string& path, off_t& size) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  size = info.st_size;
  return fd;
}

// Up to `limit` bytes from the descriptor's offset: a file that grows
// while it is read still ends.
static std::string read_at_most(int fd, size_t limit) {
  std::string text;
  char block[65536];
  while (text.size() < limit) {
    size_t want = std::min(sizeof block, limit - text.size());
    ssize_t n = read(fd, block, want);
    if (n <= 0) break;
    text.append(block, size_t(n));
  }
  return text;
}

std::string whole_file(const std::string& path, size_t limit) {
  off_t size;
  int fd = open_regular(path, size);
  if (fd < 0) return "";
  std::string text = size_t(size) <= limit ? read_at_most(fd, limit + 1) : "";
  close(fd);
  return text.size() <= limit ? text : "";
}

// A cut file is read from one byte before its tail, so that a tail that
// begins just after a newline keeps its first line.
std::string file_tail_lines(const std::string& path, size_t limit) {
  off_t size;
  int fd = open_regular(path, size);
  if (fd < 0) return "";
  bool cut = size_t(size) > limit;
  off_t from = cut ? size - off_t(limit) - 1 : 0;
  std::string text;
  if (lseek(fd, from, SEEK_SET) == from) text = read_at_most(fd, cut ? limit + 1 : limit);
  close(fd);
  if (!cut) return text;
  size_t newline = text.find('\n');
  return newline == std::string::npos ? "" : text.substr(newline + 1);
}
