// The session's side of its workers (brindlewharf-worker, protocol.hpp):
// the processes that hold its states and run its data, each on a socket
// of its own, each the session's child. They write results and messages
// straight to the terminal, run in a process group of their own so that
// Ctrl-C reaches only the session, read nothing on standard input
// (/dev/null) and die with the session.
#pragma once

#include <sys/types.h>

#include <deque>
#include <string>
#include <vector>

#include "../worker/protocol.hpp"

struct Worker {
  pid_t pid = -1;      // -1 until known (a runner's comes in its holder's FORKED)
  int channel = -1;    // the session's end of the socket
  std::string inbox;   // bytes of answers not yet taken
  std::deque<char> asked;  // requests sent and not yet answered in full, oldest first
  int status = 0;      // once stopped: the process's wait status (0 when unknown)
  pid_t was = -1;      // once stopped: the pid it had
};

// The worker binary, found beside this program's own file or under
// ../libexec/brindlewharf/.
extern std::string worker_program;

// Whether the worker is there to talk to (it may have ended since).
inline bool worker_present(const Worker& w) { return w.channel >= 0; }

enum class Outcome {
  ANSWERED,     // an answer came
  ENDED,        // the process ended, closed the socket or broke the protocol
  INTERRUPTED,  // Ctrl-C or Ctrl-\ came first
  STOPPED,      // SIGTERM or SIGHUP came first
  TIMEOUT,
};

// Starts a fresh worker (the interpreter's own start-up) and waits for its
// answer to a ping, so that a binary that cannot run shows at once. False
// when it did not start, with a reason in *why ("" when the binary could
// not be run at all).
bool worker_start(Worker& w, std::string* why);

// Sends a request, with the descriptors `fds`. False when the worker has
// gone (it is then stopped).
bool worker_ask(Worker& w, char kind, const std::string& payload = "", const std::vector<int>& fds = {});

// Waits for the next answer to the oldest request: *request is that
// request's kind. An answer it does not allow (protocol.hpp) ends the
// worker: ENDED. `interruptible` lets Ctrl-C, SIGTERM and SIGHUP end the
// wait; without it the answer is waited for (a worker answers at once
// but for EVAL).
Outcome worker_next_answer(Worker& w, char* request, Message* answer, bool interruptible = false,
                           int timeout_ms = -1);

// The next answer if one is already there, without waiting.
Outcome worker_ready_answer(Worker& w, char* request, Message* answer);

// Ends the worker if it still runs and waits for it; its wait status, or
// 0 when there was no process, is kept in w.status.
void worker_stop(Worker& w);

// Ends the worker without waiting for it: a process that held much memory
// takes a while to go, and nothing needs its status. workers_reap waits
// for those ended so, and with `wait` for all of them.
void worker_end(Worker& w);
void workers_reap(bool wait);

// Whether the process still runs; one that has ended is stopped, its wait
// status in w.status.
bool worker_alive(Worker& w);

// The pid, or the holder's FORKED answer not taken yet: false.
bool worker_signal(const Worker& w, int signo);

// Whether the process holds a descriptor above its socket (an output
// port a datum opened), which a fresh process resumed from a file would
// not have.
bool worker_holds_ports(const Worker& w);
