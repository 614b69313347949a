// A named session (--session NAME) keeps its state beyond the process:
// after every datum the kept snapshot is copied to NAME.snap under
// $XDG_STATE_HOME/brindlewharf/ (~/.local/state/brindlewharf/ when that is
// not set), and the next session of that name resumes it. NAME.lock, held
// while the session runs, keeps a second session of the name from starting.
#pragma once

#include <string>

// Whether a name is one a session may take: 1 to 64 letters, digits,
// '.', '_' and '-', not beginning with '.'.
bool saved_session_name_is_valid(const std::string& name);

// Makes the directory if need be and takes the name's lock. False, with
// the reason in *why, when it cannot or another session holds the name.
bool saved_session_open(const std::string& name, std::string* why);

// NAME.snap, whether or not it exists yet.
const std::string& saved_session_file();
bool saved_session_exists();

// Replaces NAME.snap, as a whole, with a copy of `kept`.
bool saved_session_store(const std::string& kept);

// The state is the fresh one again: NAME.snap goes.
void saved_session_clear();

// Renames NAME.snap, which cannot be resumed, out of the way, and returns
// its new name ("" when the rename failed).
std::string saved_session_set_aside();
