// Snapshots for a program that keeps an interpreter's state between data
// (the session's worker): the same files as "portal-save" and
// "portal-resume" write and read, taken from C++ rather than through
// names a datum could rebind.
#pragma once

// Keeps the state in `path` after a datum, for the session: the heap as
// it stands while the garbage in it is small (at most the live state
// found by the last compaction again, plus a megabyte), else a
// compacted image, so that the file never holds more than about twice
// the live state. The file is written in place and not synced: it lies in
// memory, and counts as kept only once this returns true.
bool snapshot_keep_state(const char* path);

// Resumes the snapshot at `path` outside any evaluation; false, with the
// state as it was, when the file is refused.
bool snapshot_resume(const char* path);
