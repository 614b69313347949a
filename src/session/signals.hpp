// The session's signals. Handlers only note the signal and write a byte
// to a pipe, which every wait of the session polls.
#pragma once

#include <csignal>

// Ctrl-C or Ctrl-\ while a datum runs (SIGINT, SIGQUIT).
extern volatile sig_atomic_t interrupt_requested;
// SIGTERM or SIGHUP: end the session, cleaning up. Holds the signal.
extern volatile sig_atomic_t stop_requested;
// The terminal changed size (SIGWINCH).
extern volatile sig_atomic_t resize_requested;

extern int signal_pipe_read;

void signals_install();

// Empties the pipe once its byte has been seen.
void signals_drain();
