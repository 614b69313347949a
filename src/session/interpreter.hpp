// One worker process (brindlewharf-worker): the interpreter the session
// runs its data in, answering requests on a socket (worker/protocol.hpp)
// and writing results and messages straight to the terminal. It runs in a
// process group of its own, so Ctrl-C reaches only the session, reads
// nothing on its standard input (/dev/null) and dies with the session.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

struct Interpreter {
  pid_t pid = -1;
  int channel = -1;     // the session's end of the socket
  std::string outbox;   // requests not yet written
  std::string inbox;    // bytes of answers not yet taken
  uint64_t vm_size_kb_at_start = 0;
};

// The worker binary, found beside this program's own file or under
// ../libexec/brindlewharf/.
extern std::string worker_path;

struct Answer {
  char kind = 0;
  std::string payload;
};

enum class Outcome {
  ANSWERED,     // an answer came
  ENDED,        // the process ended (or closed the socket); reaped
  INTERRUPTED,  // Ctrl-C or Ctrl-\ came first
  STOPPED,      // SIGTERM or SIGHUP came first
};

// Starts a fresh worker and waits for its answer to a ping, so that a
// binary that cannot run shows at once. False when it did not start.
bool interpreter_start(Interpreter& interp);

// Queues a request; interpreter_wait writes it.
void interpreter_ask(Interpreter& interp, char kind, const std::string& payload = "");

// Writes what is queued and waits for the next answer. An uninterruptible
// wait leaves Ctrl-C for later.
Outcome interpreter_wait(Interpreter& interp, Answer* answer, bool interruptible = false);

// Whether the process still runs; one that has ended is reaped, its
// status kept in interpreter_last_status.
bool interpreter_alive(Interpreter& interp);

// Kills the interpreter if it still runs and reaps it; returns its wait
// status (0 when there was no process).
int interpreter_stop(Interpreter& interp);

// The wait status the last ENDED outcome (or interpreter_alive) reaped.
extern int interpreter_last_status;

// Takes the process's size as it is now (after a resume) as its start.
void interpreter_measure_start(Interpreter& interp);

// Whether the process has grown past the bound at which a session goes on
// in a fresh interpreter: 64 MB or more mapped since it started (its heap
// has left its first chunk) or 512 MB resident. Not while it holds a
// descriptor besides its own four (an open output port), which a fresh
// process would not have.
bool interpreter_should_renew(const Interpreter& interp);
