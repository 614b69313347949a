// The session's private directory (mode 0700, on a memory-backed file
// system where there is one): the two state files the session keeps the
// interpreter's state in, by turns, and the scripts that resume them.
#pragma once

#include <string>

struct StateDir {
  std::string path;         // empty until made
  std::string state[2];     // the snapshot files
  std::string resume[2];    // the file that resumes state[i] and reports it
};

extern StateDir state_dir;

// Makes the directory in the first usable place of $XDG_RUNTIME_DIR,
// /dev/shm, $TMPDIR and /tmp. `nonce` goes into the resume scripts'
// reports. False with errno set when none can be made.
bool state_dir_make(const std::string& nonce);

// Removes the directory and everything in it.
void state_dir_remove();

// The text of a Scheme string literal holding `text`.
std::string scheme_string(const std::string& text);

// The path the interpreter writes its reports to, as a Scheme literal.
extern const char REPORT_PATH[];
