/*
 * Moves a pointer through the buffer by each count write returns; EINTR repeats the same request,
 * zero fails.
 */
#include "syswrite.hpp"

#include <cerrno>
#include <unistd.h>

bool write_all(int fd, const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    length -= size_t(n);
  }
  return true;
}
