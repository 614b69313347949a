/*
 * Runs a worker process over a socket pair, trades messages with it and reaps it. Requests gather
 * in the outbox and go out only inside interpreter_wait, whose poll loop also fills the inbox
 * until one whole message can be taken. Once the process is reaped, the struct is back at its
 * defaults, pid and channel at -1, and interpreter_start must come before the next request. Its
 * wait status goes to interpreter_last_status, except that a direct interpreter_stop only returns
 * it.
 */
#include "interpreter.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "../worker/protocol.hpp"
#include "signals.hpp"

std::string worker_path;
int interpreter_last_status;

constexpr uint64_t GROWTH_BOUND_KB = 64 * 1024;
constexpr uint64_t RESIDENT_BOUND_KB = 512 * 1024;

// In the child: the socket becomes descriptor 3 and standard input
// /dev/null, and every descriptor above 3 is closed, those the session
// inherited included, so that the worker holds only its own four.
[[noreturn]] static void exec_worker(pid_t session, int channel) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A session that died before the prctl call would send no death signal, so the parent is checked
  // after it.
  if (getppid() != session) _exit(127);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, 0) < 0 || dup2(channel, WORKER_CHANNEL_FD) < 0) _exit(127);
  // dup2 changes nothing when both descriptors are the same, and a close-on-exec flag left set
  // would then close them at execv.
  fcntl(0, F_SETFD, 0);
  fcntl(WORKER_CHANNEL_FD, F_SETFD, 0);
  if (close_range(WORKER_CHANNEL_FD + 1, ~0u, 0) != 0) {
    for (int fd = WORKER_CHANNEL_FD + 1; fd < 65536; fd++) close(fd);
  }
  // Ignored signals and the blocked mask outlive execv, so both are reset here.
  for (int signo : {SIGPIPE, SIGXFSZ, SIGTSTP, SIGINT, SIGQUIT}) signal(signo, SIG_DFL);
  // Output from a background process group must not stop it, even where
  // the terminal says so (stty tostop).
  signal(SIGTTOU, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const char* argv[] = {"brindlewharf-worker", nullptr};
  execv(worker_path.c_str(), const_cast<char* const*>(argv));
  _exit(127);
}

static uint64_t status_field_kb(pid_t pid, const char* field) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  const char* at = strstr(text, field);
  return at ? strtoull(at + strlen(field), nullptr, 10) : 0;
}

bool interpreter_start(Interpreter& interp) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  pid_t session = getpid();
  pid_t pid = fork();
  if (pid == 0) exec_worker(session, ends[1]);
  // While the session kept this end open, the worker's exit would not show as end of file on the
  // channel.
  close(ends[1]);
  interp = Interpreter{};
  interp.pid = pid;
  interp.channel = ends[0];
  if (pid < 0) {
    interpreter_stop(interp);
    return false;
  }
  setpgid(pid, pid);
  fcntl(interp.channel, F_SETFL, O_NONBLOCK);
  interpreter_ask(interp, worker_msg::PING);
  Answer answer;
  if (interpreter_wait(interp, &answer) != Outcome::ANSWERED || answer.kind != worker_msg::PING) {
    interpreter_stop(interp);
    return false;
  }
  interpreter_measure_start(interp);
  return true;
}

void interpreter_measure_start(Interpreter& interp) {
  interp.vm_size_kb_at_start = status_field_kb(interp.pid, "VmSize:");
}

static void close_channel(Interpreter& interp) {
  if (interp.channel >= 0) close(interp.channel);
  interp = Interpreter{};
}

int interpreter_stop(Interpreter& interp) {
  int status = 0;
  // With a pid of -1, kill would reach every process the user may signal, so after a failed fork
  // only the channel is closed.
  if (interp.pid > 0) {
    kill(-interp.pid, SIGKILL);
    kill(interp.pid, SIGKILL);
    while (waitpid(interp.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close_channel(interp);
  return status;
}

bool interpreter_alive(Interpreter& interp) {
  if (interp.pid <= 0) return false;
  int status = 0;
  if (waitpid(interp.pid, &status, WNOHANG) != interp.pid) return true;
  interp.pid = -1;
  interpreter_last_status = status;
  close_channel(interp);
  return false;
}

void interpreter_ask(Interpreter& interp, char kind, const std::string& payload) {
  interp.outbox += worker_message(kind, payload);
}

// Reads what the socket holds; false at its end.
static bool read_answers(Interpreter& interp) {
  char bytes[65536];
  ssize_t n = read(interp.channel, bytes, sizeof bytes);
  if (n > 0) interp.inbox.append(bytes, size_t(n));
  return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
}

static Outcome ended(Interpreter& interp) {
  interpreter_last_status = interpreter_stop(interp);
  return Outcome::ENDED;
}

// A whole message already in the inbox wins over a pending signal, and stop_requested ends even an
// uninterruptible wait. STOPPED and INTERRUPTED leave the process running and both buffers intact,
// so the answer can still be waited for.
Outcome interpreter_wait(Interpreter& interp, Answer* answer, bool interruptible) {
  if (interp.pid <= 0) return Outcome::ENDED;
  for (;;) {
    Taken taken = worker_take_message(interp.inbox, &answer->kind, &answer->payload);
    if (taken == Taken::MESSAGE) return Outcome::ANSWERED;
    if (taken == Taken::MALFORMED) return ended(interp);
    if (stop_requested) return Outcome::STOPPED;
    if (interruptible && interrupt_requested) return Outcome::INTERRUPTED;
    bool sending = !interp.outbox.empty();
    // POLLOUT is asked for only with something to send: an idle socket is nearly always writable,
    // and poll would return at once, over and over.
    pollfd fds[2] = {{interp.channel, short(POLLIN | (sending ? POLLOUT : 0)), 0},
                     {signal_pipe_read, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return ended(interp);
    }
    if (fds[1].revents) signals_drain();
    if (sending && (fds[0].revents & POLLOUT)) {
      // A short write leaves the rest in the outbox for the next round; MSG_NOSIGNAL makes a
      // vanished worker an error here instead of a SIGPIPE.
      ssize_t n = send(interp.channel, interp.outbox.data(), interp.outbox.size(), MSG_NOSIGNAL);
      if (n > 0) interp.outbox.erase(0, size_t(n));
      else if (errno != EAGAIN && errno != EINTR) return ended(interp);
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !read_answers(interp)) return ended(interp);
  }
}

// Whether the process holds a descriptor above the socket: a port the
// user opened.
static bool holds_ports(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(path.c_str());
  // A directory that cannot be read counts as holding ports, so in doubt the old process stays.
  if (!dir) return true;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.' && atoi(entry->d_name) > WORKER_CHANNEL_FD) found = true;
  }
  closedir(dir);
  return found;
}

bool interpreter_should_renew(const Interpreter& interp) {
  uint64_t size = status_field_kb(interp.pid, "VmSize:");
  // A process that measured 100000 kB at its start counts as grown from 165536 kB on.
  bool grown = size >= interp.vm_size_kb_at_start + GROWTH_BOUND_KB ||
               status_field_kb(interp.pid, "VmRSS:") >= RESIDENT_BOUND_KB;
  return grown && !holds_ports(interp.pid);
}
