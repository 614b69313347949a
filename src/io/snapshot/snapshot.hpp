// Snapshots for a program that keeps an interpreter's state in processes
// and files of its own (the session's worker): the same files as
// "portal-save" and "portal-resume" write and read, taken from C++ rather
// than through names a datum could rebind, on descriptors the caller
// opened.
#pragma once

enum class StateWritten { SAVED, TOO_LARGE, NO_MEMORY, WRITE_FAILED };

// Writes the state to `fd` as a snapshot file: the live data laid out
// afresh from heap_base, or, when that cannot be had and `compact_only`
// is false, the heap as it stands while it is one chunk. TOO_LARGE when
// the live data reach a chunk; errno tells why a write failed.
StateWritten snapshot_write_state(int fd, bool compact_only);

enum class Resumed {
  YES,
  NOT_A_SNAPSHOT,  // the file is none this interpreter could have written
  NO_MEMORY,       // the image could not be placed at its address
  UNREADABLE,      // a read failed
};

// Resumes the snapshot open on `fd` outside any evaluation; the state is
// as it was unless YES.
Resumed snapshot_resume_fd(int fd);
