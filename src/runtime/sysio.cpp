/*
 * Each transfer loop passes a negative result to should_retry, which reads errno and either allows
 * another try, after a poll if the descriptor was not ready, or ends the loop. read_full goes
 * through read_some for this, while write_all and read_from_start call should_retry themselves.
 */
#include "sysio.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// A descriptor left non-blocking by whoever handed it over refuses with
// EAGAIN instead of waiting; waiting here makes it behave like a blocking
// one. False when the wait itself fails.
static bool wait_until_ready(int fd, short events) {
  pollfd p = {fd, events, 0};
  for (;;) {
    // An error or hang-up on the descriptor also ends the wait; the repeated call then reports it.
    if (poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

static bool should_retry(int fd, short events) {
  if (errno == EINTR) return true;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return wait_until_ready(fd, events);
  return false;
}

bool write_all(int fd, const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0) {
      if (should_retry(fd, POLLOUT)) continue;
      return false;
    }
    // A zero count makes no progress, so trying again could loop forever.
    if (n == 0) return false;
    p += n;
    length -= size_t(n);
  }
  return true;
}

ssize_t read_some(int fd, void* buf, size_t length) {
  for (;;) {
    ssize_t n = read(fd, buf, length);
    if (n >= 0 || !should_retry(fd, POLLIN)) return n;
  }
}

bool read_full(int fd, void* buf, uint64_t length) {
  char* p = static_cast<char*>(buf);
  while (length > 0) {
    ssize_t n = read_some(fd, p, length);
    if (n <= 0) return false;
    p += n;
    length -= uint64_t(n);
  }
  return true;
}

int64_t read_from_start(int fd, unsigned char* dest, int64_t size) {
  int64_t got = 0;
  while (got < size) {
    // pread leaves the descriptor's own offset alone, so `got` serves as both file position and
    // buffer index.
    ssize_t n = pread(fd, dest + got, size_t(size - got), off_t(got));
    if (n < 0) {
      if (should_retry(fd, POLLIN)) continue;
      return -1;
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

int open_for_reading(const char* path) { return open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }
