/*
 * Starts worker processes, exchanges requests and answers with them over a socket pair, and ends
 * them. worker_ask sends a request and queues its kind in `asked`; worker_next_answer gathers
 * bytes in `inbox` and checks each message against the oldest kind queued. A failed send, a closed
 * socket or an answer that does not fit stops the worker, and forget then resets its record to one
 * without pid or channel. Workers ended without waiting go on a shared list that workers_reap
 * clears, so it has to be called now and then or they stay zombies.
 */
#include "worker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "signals.hpp"

std::string worker_program;

// In the child: the socket becomes descriptor 3 and standard input
// /dev/null, and every descriptor above 3 is closed, those the session
// inherited included, so that the worker holds only its own four.
[[noreturn]] static void exec_worker(pid_t session, int channel) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The session may have died before the prctl took effect, and then no death signal would come; a
  // changed parent pid shows it.
  if (getppid() != session) _exit(127);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, 0) < 0 || dup2(channel, WORKER_CHANNEL_FD) < 0) _exit(127);
  // dup2 onto the same number does nothing and leaves close-on-exec set, so the flag is cleared
  // explicitly on both descriptors.
  fcntl(0, F_SETFD, 0);
  fcntl(WORKER_CHANNEL_FD, F_SETFD, 0);
  // Where close_range is not available, the descriptors are closed one by one.
  if (close_range(WORKER_CHANNEL_FD + 1, ~0u, 0) != 0) {
    for (int fd = WORKER_CHANNEL_FD + 1; fd < 65536; fd++) close(fd);
  }
  // Ignored signals stay ignored across exec, so those the session ignores must be put back to
  // their defaults here.
  for (int signo : {SIGPIPE, SIGXFSZ, SIGTSTP, SIGINT, SIGQUIT}) signal(signo, SIG_DFL);
  // Output from a background process group must not stop it, even where
  // the terminal says so (stty tostop).
  signal(SIGTTOU, SIG_IGN);
  // The signal mask outlives exec as well, so the worker is given an empty one.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const char* argv[] = {"brindlewharf-worker", nullptr};
  execv(worker_program.c_str(), const_cast<char* const*>(argv));
  _exit(127);
}

bool worker_start(Worker& w, std::string* why) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    *why = strerror(errno);
    return false;
  }
  pid_t session = getpid();
  pid_t pid = fork();
  if (pid == 0) exec_worker(session, ends[1]);
  // Kept at once, because the calls below may change errno before the reason is read.
  int error = errno;
  // While the session held this end too, the worker's exit would not show as the end of the
  // socket.
  close(ends[1]);
  w = Worker{};
  w.pid = pid;
  w.channel = ends[0];
  if (pid < 0) {
    // No process exists here, so this only closes the session's end of the socket.
    worker_stop(w);
    *why = strerror(error);
    return false;
  }
  // Parent and child both make this call, so the group exists whichever of them runs first.
  setpgid(pid, pid);
  char request;
  Message answer;
  // The ping also catches a failed exec, which fork cannot report: exec_worker exits with 127, and
  // worker_stop collects that status for the reason below.
  if (!worker_ask(w, worker_msg::PING) || worker_next_answer(w, &request, &answer) != Outcome::ANSWERED) {
    worker_stop(w);
    *why = WIFEXITED(w.status) && WEXITSTATUS(w.status) == 127 ? "" : "it ended as it started";
    return false;
  }
  return true;
}

// Closes the channel and drops the inbox and the queued requests with the old record. Only the
// status and the last known pid survive; a worker whose pid never became known keeps the earlier
// `was`.
static void forget(Worker& w, int status) {
  if (w.channel >= 0) close(w.channel);
  pid_t was = w.pid > 0 ? w.pid : w.was;
  w = Worker{};
  w.status = status;
  w.was = was;
}

void worker_stop(Worker& w) {
  if (w.pid <= 0 && w.channel < 0) return;  // stopped already: its status stays
  int status = 0;
  if (w.pid > 0) {
    // A process that has already ended remains a zombie until waited for, so the kill does not
    // disturb the status it left.
    kill(w.pid, SIGKILL);
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  forget(w, status);
}

// Pids killed by worker_end and not yet waited for, from all workers together.
static std::vector<pid_t> ending;

void worker_end(Worker& w) {
  if (w.pid > 0) {
    kill(w.pid, SIGKILL);
    ending.push_back(w.pid);
  }
  forget(w, 0);
}

void workers_reap(bool wait) {
  std::vector<pid_t> left;
  for (pid_t pid : ending) {
    pid_t got;
    while ((got = waitpid(pid, nullptr, wait ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    // 0 means still running, which only WNOHANG can return; a pid that was reaped, or that waitpid
    // refuses, leaves the list.
    if (got == 0) left.push_back(pid);
  }
  ending = left;
}

bool worker_alive(Worker& w) {
  if (w.channel < 0) return false;
  int status = 0;
  // Without a pid there is nothing to ask, and the worker counts as running. When waitpid returns
  // the pid, the process has been reaped and its number may be reused, so the record must forget
  // it.
  if (w.pid <= 0 || waitpid(w.pid, &status, WNOHANG) != w.pid) return true;
  forget(w, status);
  return false;
}

// The test of the pid matters: kill with -1 would signal every process the user may signal.
bool worker_signal(const Worker& w, int signo) { return w.pid > 0 && kill(w.pid, signo) == 0; }

bool worker_ask(Worker& w, char kind, const std::string& payload, const std::vector<int>& fds) {
  if (w.channel < 0) return false;
  if (!channel_send(w.channel, message_bytes(kind, payload), fds)) {
    worker_stop(w);
    return false;
  }
  // Queued only once sent, and in sending order, since answers carry no request number and are
  // matched by position.
  w.asked.push_back(kind);
  return true;
}

// Whether `answer` is one that `request` allows, and whether it is its
// last (EVAL's BEGUN is followed by more).
static bool answer_fits(char request, const Message& answer, bool* last) {
  using namespace worker_msg;
  uint64_t n;
  bool number = numbers_of(answer.payload, &n, 1), empty = answer.payload.empty();
  DoneReport done;
  FailureReport failure;
  *last = true;
  switch (request) {
    case PING: return answer.kind == PING && empty;
    case EVAL:
      // The comma sets *last to false and then returns `empty`, so EVAL stays at the front of the
      // queue and its final DONE, LEAVE or FAILED is still checked against it.
      if (answer.kind == BEGUN) return *last = false, empty;
      return (answer.kind == DONE && done_report_of(answer.payload, &done)) || (answer.kind == LEAVE && number) ||
             (answer.kind == FAILED && failure_report_of(answer.payload, &failure));
    case FORK: return (answer.kind == FORKED || answer.kind == NOT_FORKED) && number;
    case SAVE: return (answer.kind == SAVING || answer.kind == NOT_SAVING) && number;
    case RESUME: return (answer.kind == RESUMED && empty) || (answer.kind == NOT_RESUMED && answer.payload.size() == 1);
    case NAMES: return answer.kind == NAMES;
    default: return false;
  }
}

enum class Took { ANSWER, NOTHING, BROKEN };

static Took take_answer(Worker& w, char* request, Message* answer) {
  // With no request outstanding, any byte received breaks the protocol.
  if (w.asked.empty()) return w.inbox.empty() ? Took::NOTHING : Took::BROKEN;
  char oldest = w.asked.front();
  // The payload limit follows the request, so a short answer cannot claim the size that a list of
  // names may have.
  size_t most = oldest == worker_msg::NAMES  ? NAMES_PAYLOAD_MAX
                : oldest == worker_msg::EVAL ? FAILURE_PAYLOAD_MAX
                                             : SHORT_PAYLOAD_MAX;
  switch (message_take(w.inbox, most, answer)) {
    case Taken::INCOMPLETE: return Took::NOTHING;
    case Taken::MALFORMED: return Took::BROKEN;
    case Taken::MESSAGE: break;
  }
  bool last;
  *request = w.asked.front();
  if (!answer_fits(*request, *answer, &last)) return Took::BROKEN;
  if (last) w.asked.pop_front();
  return Took::ANSWER;
}

// Reads what the socket holds; false at its end. No descriptor ever comes
// this way: any that did is closed.
static bool read_answers(Worker& w) {
  std::vector<int> fds;
  ssize_t n = channel_receive(w.channel, w.inbox, fds);
  for (int fd : fds) close(fd);
  // EAGAIN means there was nothing to read after all, and the worker is kept; 0 is the end of the
  // socket.
  return n > 0 || (n < 0 && errno == EAGAIN);
}

Outcome worker_next_answer(Worker& w, char* request, Message* answer, bool interruptible, int timeout_ms) {
  for (;;) {
    if (w.channel < 0) return Outcome::ENDED;
    // Bytes already received are looked at before the flags and the socket, so a complete answer
    // is delivered even when Ctrl-C was pressed or the worker has since exited.
    switch (take_answer(w, request, answer)) {
      case Took::ANSWER: return Outcome::ANSWERED;
      case Took::BROKEN: worker_stop(w); return Outcome::ENDED;
      case Took::NOTHING: break;
    }
    if (interruptible && stop_requested) return Outcome::STOPPED;
    if (interruptible && interrupt_requested) return Outcome::INTERRUPTED;
    size_t which;
    // A signal that does not end the wait, such as a resize, just leads round the loop again.
    Woken woken = wait_for({w.channel}, timeout_ms, &which);
    if (woken == Woken::TIMEOUT) return Outcome::TIMEOUT;
    if (woken == Woken::READY && !read_answers(w)) {
      worker_stop(w);
      return Outcome::ENDED;
    }
  }
}

Outcome worker_ready_answer(Worker& w, char* request, Message* answer) {
  return worker_next_answer(w, request, answer, false, 0);
}

bool worker_holds_ports(const Worker& w) {
  std::string path = "/proc/" + std::to_string(w.pid) + "/fd";
  DIR* dir = opendir(path.c_str());
  // When the descriptors cannot be listed the answer is true, so a port that may exist is not
  // taken for absent.
  if (!dir) return true;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    // Descriptors 0 to 3 are the worker's own, so an entry "4" is the first that counts; the test
    // for a dot skips "." and "..".
    if (entry->d_name[0] != '.' && atoi(entry->d_name) > WORKER_CHANNEL_FD) found = true;
  }
  closedir(dir);
  return found;
}
