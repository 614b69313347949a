// File names for the system: a String's bytes copied into a 256-byte
// buffer and ended by a zero byte.
#pragma once

#include <cstdint>
#include <cstring>

#include "../runtime/value.hpp"

constexpr uint64_t FILE_NAME_MAX = 255;

inline void copy_fname_to_stack(const unsigned char* bytes, uint64_t length, char* buf) {
  memcpy(buf, bytes, length);
  buf[length] = 0;
}

// False for a name the system would not see whole: longer than 255 bytes,
// or holding a zero byte that would cut it short.
inline bool build_file_name(const String* name, char (&buf)[FILE_NAME_MAX + 1]) {
  if (name->length > FILE_NAME_MAX) return false;
  if (memchr(name->bytes, 0, name->length)) return false;
  copy_fname_to_stack(name->bytes, name->length, buf);
  return true;
}
