#include "signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

volatile sig_atomic_t interrupt_requested;
volatile sig_atomic_t stop_requested;
volatile sig_atomic_t resize_requested;

int signal_pipe_read = -1;
static int signal_pipe_write = -1;

static void note_signal(int signo) {
  int saved = errno;
  if (signo == SIGINT || signo == SIGQUIT) interrupt_requested = 1;
  else if (signo == SIGWINCH) resize_requested = 1;
  else stop_requested = signo;
  char byte = 0;
  (void)!write(signal_pipe_write, &byte, 1);
  errno = saved;
}

static void handle(int signo, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signo, &action, nullptr);
}

void signals_install() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    signal_pipe_read = fds[0];
    signal_pipe_write = fds[1];
  }
  for (int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH}) handle(signo, note_signal);
  // An interpreter that went away shows as an error on the write, and a
  // history file at the file-size limit as a short write; Ctrl-Z has no
  // job to stop: the interpreter runs in a process group of its own. A
  // session that took the terminal's foreground from the program that
  // started it does so, and gives it back, from the background.
  for (int signo : {SIGPIPE, SIGXFSZ, SIGTSTP, SIGTTOU}) handle(signo, SIG_IGN);
}

void signals_drain() {
  char bytes[64];
  while (read(signal_pipe_read, bytes, sizeof bytes) > 0) {
  }
}
