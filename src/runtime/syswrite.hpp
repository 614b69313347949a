// Unbuffered output: each piece goes to its descriptor in one request,
// continued until written when the system takes fewer bytes than asked.
#pragma once

#include <cstddef>

// Returns false when the descriptor refuses the bytes (an error other
// than an interrupted call); callers that print ignore it.
bool write_all(int fd, const void* bytes, size_t length);
