// Running data in the live worker and keeping the state after each: the
// undo of a failed or interrupted datum, ",undo", a worker that grew too
// large replaced, and a named session's file kept up to date.
#pragma once

#include <string>
#include <vector>

// Starts the first worker, resuming a named session's saved state when
// there is one. Ends the program when no worker can run.
void session_start(bool named);

// Runs the text of one or more data; with `timed`, prints the wall and CPU
// time they took and the bytes they allocated.
void session_run(const std::string& data, bool timed = false);

// Goes back to the state before the last `count` data.
void session_undo(long count);

// Every name the live state binds and every keyword.
std::vector<std::string> session_names();

void session_stop();

// "brindlewharf-repl: TEXT" and a newline on standard error.
void say(const std::string& text);
