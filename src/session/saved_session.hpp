// A named session (--session NAME) keeps its state beyond the process: a
// worker writes the newest state to NAME.snap.new under
// $XDG_STATE_HOME/brindlewharf/ (~/.local/state/brindlewharf/ when that is
// not set), which then replaces NAME.snap as a whole, and the next session
// of that name resumes it. NAME.lock, held while the session runs, keeps
// a second session of the name from starting. NAME.snap is only ever
// replaced by a whole newer state or set aside; never removed.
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

// NAME.places, where the lists of NAME.snap's state were read.
std::string saved_session_places();

// A new NAME.snap.new to write the state into (a stale one, or whatever
// was planted there, is removed first; the new one is made afresh and
// never through a link), or -1 with errno set; *places the same for
// NAME.places.new (-1 when it cannot be made).
int saved_session_begin_store(int* places);

// NAME.snap.new replaces NAME.snap when `written`, and NAME.places.new
// NAME.places when `with_places` (else NAME.places goes: it would name
// another state); else they go. False, with errno set, when the
// replacement failed.
bool saved_session_end_store(bool written, bool with_places);

// Renames NAME.snap, which cannot be resumed, out of the way under a name
// no other file has, and returns that name ("" when the rename failed).
std::string saved_session_set_aside();
