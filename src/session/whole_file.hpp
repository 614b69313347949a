// A regular file's bytes. Anything else (a FIFO, a device, a directory)
// reads as "", as does a file that cannot be opened: only a regular file
// has an end to read to, and opening a FIFO would wait for a writer.
#pragma once

#include <cstddef>
#include <string>

// The whole file; "" too when it is longer than `limit` bytes, since a
// cut file would end in the middle of something.
std::string whole_file(const std::string& path, size_t limit);

// The file's whole lines within its last `limit` bytes: a line the limit
// cuts is dropped.
std::string file_tail_lines(const std::string& path, size_t limit);
