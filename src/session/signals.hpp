// The session's signals and its one way of waiting. Handlers only note
// the signal and write a byte to a pipe, which every wait polls.
#pragma once

#include <csignal>
#include <vector>

// Ctrl-C or Ctrl-\ while a datum runs (SIGINT, SIGQUIT).
extern volatile sig_atomic_t interrupt_requested;
// SIGTERM or SIGHUP: end the session, cleaning up. Holds the signal.
extern volatile sig_atomic_t stop_requested;
// The terminal changed size (SIGWINCH).
extern volatile sig_atomic_t resize_requested;

void signals_install();

// What ended a wait.
enum class Woken {
  READY,    // the descriptor at *which is readable (or at its end)
  SIGNAL,   // a signal came; the flags above say which
  TIMEOUT,
};

// Waits until one of `fds` is readable or a signal comes, for at most
// `timeout_ms` (-1: no limit).
Woken wait_for(const std::vector<int>& fds, int timeout_ms, size_t* which);
