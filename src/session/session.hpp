// Running data in workers and keeping every state in the process that
// holds it: the undo of a failed or interrupted datum, ",undo", a state
// shed of its garbage, a named session's file kept up to date, and the
// last state kept when the session ends. main.cpp's table says what each
// outcome of a datum does.
#pragma once

#include <string>
#include <vector>

// Starts the first worker, resuming a named session's saved state when
// there is one, else the library's snapshot unless `bare`. False, said,
// when there is no state to start from (the program then ends).
bool session_start(bool named, bool bare);

// Runs the text of one or more data; with `timed`, prints the wall and CPU
// time they took and the bytes they allocated.
void session_run(const std::string& data, bool timed = false);

// Ends the line the last datum's output left open, if it did: before a
// prompt, or a line of the session's own.
void session_fresh_line();

// ,bt: the chain of calls of the last error or Ctrl-C.
void session_backtrace();

// Goes back to the state before the last `count` data.
void session_undo(long count);

// The exit status a datum asked for with (exit), or -1 while none did.
int session_leave_status();

// Every name the newest state binds and every keyword.
std::vector<std::string> session_names();

// The work the session does between data, off the user's path: the
// descriptors it waits on, with the milliseconds until it wants to run
// again without them (-1: only when one is ready), and what it does then,
// while no key waits to be read.
int session_background_fds(std::vector<int>* fds);
void session_background_step();

// Keeps what must outlive the session (a named session's newest state,
// or an unnamed one's as the state "last"), then ends every worker.
void session_stop();

// "brindlewharf-repl: TEXT" and a newline on standard error.
void say(const std::string& text);
