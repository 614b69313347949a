#include "whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

std::string whole_file(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char block[65536];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0) text.append(block, size_t(n));
  close(fd);
  return text;
}
