// Validation of a snapshot image before it is put to use. A snapshot file
// is outside input, so nothing in it is trusted: the image is checked in
// a private buffer, as if it lay at the address it came from, and only an
// image that passes is mapped there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../../runtime/value.hpp"

// The symbols an accepted image holds, as symbol Values at their saved
// addresses, in a mapping of their own released by free_image_symbols.
struct ImageSymbols {
  Value* items;
  size_t count;
  size_t mapped_bytes;
};

void free_image_symbols(ImageSymbols* symbols);

// True when everything reachable from `env` (a Binding address, 0 for the
// empty chain) in the `used` bytes at `image`, which belong at address
// `base`, is a well-formed record: inside the image, aligned, not running
// past its end, overlapping no other record, with possible tags, builtin
// and special indexes, and no cycle through pairs alone or through the
// `next` fields of bindings. When it returns true, `symbols` lists every
// symbol the walk met, and the keyword records start-up left at the
// image's start that nothing reachable covers, in a mapping the caller
// frees with free_image_symbols. False also when memory for the walk
// cannot be had.
bool check_image_and_list_symbols(const unsigned char* image, uint64_t base, uint64_t used,
                                  uint64_t env, ImageSymbols* symbols);
