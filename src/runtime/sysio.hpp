// Reads and writes on descriptors, each continued across interrupted
// calls and short transfers, and the read-only open of a named file. A
// descriptor that is non-blocking (EAGAIN) is waited on until it is ready,
// so every helper here behaves as on a blocking descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Unbuffered output: each piece goes to its descriptor in one request,
// continued until written when the system takes fewer bytes than asked.
// Returns false, with errno set, when the descriptor refuses the bytes
// (an error other than an interrupted call or a full non-blocking pipe).
bool write_all(int fd, const void* bytes, size_t length);

// One read request, repeated while it is interrupted: the count read, 0 at
// the end of the input, negative on an error.
ssize_t read_some(int fd, void* buf, size_t length);

// Exactly `length` bytes from the descriptor's offset; false when the
// input ends first or a read fails.
bool read_full(int fd, void* buf, uint64_t length);

// Up to `size` bytes from file offset 0 into `dest`, stopping early at the
// end of the file; the count read, or -1 when a read fails.
int64_t read_from_start(int fd, unsigned char* dest, int64_t size);

// Opens `path` read-only, never inherited and without waiting: a FIFO with
// no writer opens at once (and then fails to size). -1 when the open fails.
int open_for_reading(const char* path);
