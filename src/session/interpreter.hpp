// One interpreter process: the plain brindlewharf, reading the data the
// session sends through a pipe on its standard input and writing results
// and messages straight to the terminal. It runs in a process group of its
// own, so Ctrl-C reaches only the session, and dies with the session.
//
// Descriptor 3 of the interpreter is a pipe back to the session. Between
// data the session sends small data of its own that report there with
// `write-file "/proc/self/fd/3"` (see state_dir.hpp), inside a `cond`
// clause without a body, so they print nothing on the terminal. Each
// report is a line "NONCE WORD": the session's random nonce, so that no
// stray write to descriptor 3 can pass for a report.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

struct Interpreter {
  pid_t pid = -1;
  int input = -1;    // the write end of its standard input
  int reports = -1;  // the read end of its descriptor 3
  std::string unread_reports;
  uint64_t vm_size_kb_at_start = 0;
};

// The interpreter binary, brindlewharf beside this program's own file.
extern std::string interpreter_path;
extern std::string session_nonce;

enum class Outcome {
  REPORTED,     // a report came: *word holds its word
  ENDED,        // the process ended (or closed descriptor 3); reaped
  INTERRUPTED,  // Ctrl-C or Ctrl-\ came first
  STOPPED,      // SIGTERM or SIGHUP came first
  STARVED,      // it waits for input with all of it read and no report
                // sent: a datum read the session's own data, or the
                // report's write-file was redefined
};

// Starts a fresh interpreter and waits for its first report, so that a
// binary that cannot run shows at once. False when it did not start.
bool interpreter_start(Interpreter& interp);

// Sends text (possibly empty) and waits for the next report. An
// uninterruptible wait leaves Ctrl-C for later.
Outcome interpreter_send(Interpreter& interp, const std::string& text, std::string* word,
                         bool interruptible = false);

// Kills the interpreter if it still runs and reaps it; returns its wait
// status (0 when there was no process).
int interpreter_stop(Interpreter& interp);

// The exit status the last ENDED outcome reaped.
extern int interpreter_last_status;

// Takes the process's size as it is now (after a resume) as its start.
void interpreter_measure_start(Interpreter& interp);

// Whether the process has grown past the bound at which a session goes on
// in a fresh interpreter: 64 MB or more mapped since it started (its heap
// has left its first chunk) or 512 MB resident. Not while it holds a
// descriptor besides its own four (an open output port), which a fresh
// process would not have.
bool interpreter_should_renew(const Interpreter& interp);

// A datum that reports `word` on descriptor 3 and prints nothing.
std::string report_datum(const std::string& word);
