// Snapshots for a program that keeps an interpreter's state in processes
// and files of its own (the session's worker): the same files as
// "portal-save" and "portal-resume" write and read, taken from C++ rather
// than through names a datum could rebind, on descriptors the caller
// opened.
#pragma once

#include <cstddef>
#include <cstdint>

enum class StateWritten { SAVED, TOO_LARGE, NO_MEMORY, WRITE_FAILED };

// What a written snapshot's image is: its length and the hash of its
// bytes, by which a file kept beside it can tell that it belongs to it.
struct ImageId {
  uint64_t length;
  uint64_t hash;
};

// A hash of bytes taken in pieces whose lengths are multiples of 8: fast,
// not cryptographic.
struct ImageHash {
  uint64_t h = 0x243F6A8885A308D3ull;
  void add(const void* bytes, uint64_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (uint64_t at = 0; at + 8 <= length; at += 8) {
      uint64_t word;
      __builtin_memcpy(&word, p + at, 8);
      h = (h ^ word) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 29;
    }
  }
};

inline uint64_t image_hash(const void* bytes, uint64_t length) {
  ImageHash hash;
  hash.add(bytes, length);
  return hash.h;
}

// What the image of the snapshot file open on `fd` is, read from the file
// (the heap a resume made of it changes as the state goes on); false when
// the file cannot be read so.
bool snapshot_file_image_id(int fd, ImageId* id);

// Writes the state to `fd` as a snapshot file: the live data laid out
// afresh from heap_base, or, when that cannot be had and `compact_only`
// is false, the heap as it stands while it is one chunk. TOO_LARGE when
// the live data reach a chunk; errno tells why a write failed. The
// `count` record addresses at `addresses` (the traced build's places)
// become where the records lie in the image, 0 for those it lacks; `id`
// receives what the image is.
StateWritten snapshot_write_state(int fd, bool compact_only, uint64_t* addresses = nullptr, size_t count = 0,
                                  ImageId* id = nullptr);

enum class Resumed {
  YES,
  NOT_A_SNAPSHOT,  // the file is none this interpreter could have written
  NO_MEMORY,       // the image could not be placed at its address
  UNREADABLE,      // a read failed
};

// Resumes the snapshot open on `fd` outside any evaluation; the state is
// as it was unless YES.
Resumed snapshot_resume_fd(int fd);
