#include "signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <algorithm>
#include <initializer_list>

volatile sig_atomic_t interrupt_requested;
volatile sig_atomic_t stop_requested;
volatile sig_atomic_t resize_requested;

static int signal_pipe_read = -1;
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
  // A worker that went away shows as an error on the write, and a
  // history file at the file-size limit as a short write; Ctrl-Z has no
  // job to stop: the workers run in a process group of their own. A
  // session that took the terminal's foreground from the program that
  // started it does so, and gives it back, from the background.
  for (int signo : {SIGPIPE, SIGXFSZ, SIGTSTP, SIGTTOU}) handle(signo, SIG_IGN);
}

static void drain_signal_pipe() {
  char bytes[64];
  while (read(signal_pipe_read, bytes, sizeof bytes) > 0) {
  }
}

static int64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

Woken wait_for(const std::vector<int>& fds, int timeout_ms, size_t* which) {
  int64_t until = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  polled.push_back({signal_pipe_read, POLLIN, 0});
  for (;;) {
    int left = until < 0 ? -1 : int(std::max<int64_t>(0, until - now_ms()));
    int n = poll(polled.data(), polled.size(), left);
    if (n < 0 && errno != EINTR) return Woken::TIMEOUT;
    if (polled.back().revents) {
      drain_signal_pipe();
      return Woken::SIGNAL;
    }
    for (size_t i = 0; n > 0 && i + 1 < polled.size(); i++) {
      if (polled[i].revents) {
        *which = i;
        return Woken::READY;
      }
    }
    if (n == 0 && left == 0) return Woken::TIMEOUT;
  }
}
