// Where a kept state's lists were read, in a file beside its snapshot, so
// that a state resumed in a fresh process (shed of its garbage, or a named
// session's next start) still shows its places. The file names the
// snapshot image it belongs to by the image's length and a hash of its
// bytes: places that are not the image's are never taken.
//
//   offset  field
//   ------  -------------------------------------------------
//    0      "BWPLACES"
//    8      the image's length (heap_ptr - heap_base)
//   16      the hash of the image's bytes (image_hash)
//   24      the count of sources, then each: its length (4), its bytes
//    .      the count of places, then each: address (8), line (4), source (4)
//
// Numbers are 64-bit little-endian but where given.
#pragma once

#include <cstdint>

// Writes the places the reader recorded, their addresses in `addresses`
// (the lists' addresses in the image; 0 for a list not in it).
bool places_file_write(int fd, const uint64_t* addresses, uint64_t image_length, uint64_t image_hash);

// Takes the places in the file when it belongs to the image now the heap;
// false (and no places) otherwise.
bool places_file_take(int fd, uint64_t image_length, uint64_t image_hash);
