// The session's private directory (mode 0700, on a memory-backed file
// system where there is one), which holds the snapshots the session keeps
// the interpreter's state in, one for each datum it can go back before.
//
// A session holds a lock on the file "lock" inside it for as long as it
// runs. A session that starts removes the directories of its own user's
// sessions that are gone, whose lock nobody holds (one killed with -9).
#pragma once

#include <string>

struct StateDir {
  std::string path;  // empty until made
};

extern StateDir state_dir;

// Makes the directory in the first usable place of $XDG_RUNTIME_DIR,
// /dev/shm, $TMPDIR and /tmp: one where the directory, its lock and a
// first file can be written. False with errno set when none can be made.
bool state_dir_make();

// Removes the directory and everything in it.
void state_dir_remove();
