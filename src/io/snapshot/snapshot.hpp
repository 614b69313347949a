// Snapshots for a program that keeps an interpreter's state between data
// (the session's worker): the same files as "portal-save" and
// "portal-resume" write and read, taken from C++ rather than through
// names a datum could rebind.
#pragma once

// Writes a compacted image of what the global environment reaches to
// `path`, whatever the heap's shape: the file holds the live state, not
// the garbage beside it. False when the live records reach a chunk's size
// or the file cannot be written; the old file is then as it was.
bool snapshot_save_compacted(const char* path);

// Resumes the snapshot at `path` outside any evaluation; false, with the
// state as it was, when the file is refused.
bool snapshot_resume(const char* path);
