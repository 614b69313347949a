/*
 * Runs the interpreter as a child process and talks to it over two pipes, one feeding its standard
 * input and one bringing report lines back from its descriptor 3. A start forks, execs and then
 * waits for a first report through the same send loop that later carries every datum. That loop
 * polls both pipes and the session's signal pipe, and returns one outcome. Reports read ahead stay
 * buffered in the Interpreter between sends. Stopping resets the struct, so a second stop does
 * nothing.
 */
#include "interpreter.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "signals.hpp"
#include "state_dir.hpp"

std::string interpreter_path;
std::string session_nonce;
int interpreter_last_status;

constexpr uint64_t GROWTH_BOUND_KB = 64 * 1024;
constexpr uint64_t RESIDENT_BOUND_KB = 512 * 1024;

std::string report_datum(const std::string& word) {
  return "(cond ((write-file " + std::string(REPORT_PATH) + " " +
         scheme_string(session_nonce + " " + word + "\n") + ")))\n";
}

// In the child: the pipe ends become descriptors 0 and 3, and every
// descriptor above them is closed, those the session inherited included,
// so that the interpreter holds only its own four.
[[noreturn]] static void exec_interpreter(pid_t session, int input, int reports) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the session died before the prctl took effect, its death signal will never come; a changed
  // parent shows that.
  if (getppid() != session) _exit(127);
  if (dup2(input, 0) < 0 || dup2(reports, 3) < 0) _exit(127);
  // dup2 onto the same number does nothing and would leave the close-on-exec flag from pipe2 set,
  // so it is cleared explicitly.
  fcntl(0, F_SETFD, 0);
  fcntl(3, F_SETFD, 0);
  if (close_range(4, ~0u, 0) != 0) {
    for (int fd = 4; fd < 65536; fd++) close(fd);
  }
  // Ignored signals and the signal mask survive exec, so both are put back to defaults here.
  for (int signo : {SIGPIPE, SIGXFSZ, SIGTSTP}) signal(signo, SIG_DFL);
  // Output from a background process group must not stop it, even where
  // the terminal says so (stty tostop).
  signal(SIGTTOU, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const char* argv[] = {"brindlewharf", nullptr};
  execv(interpreter_path.c_str(), const_cast<char* const*>(argv));
  _exit(127);
}

// Returns 0 when the file cannot be read or lacks the field. `field` includes its colon: for
// "VmSize:   70000 kB" strtoull skips the blanks and stops after 70000.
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
  int input[2], reports[2];
  if (pipe2(input, O_CLOEXEC) != 0) return false;
  if (pipe2(reports, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return false;
  }
  pid_t session = getpid();
  pid_t pid = fork();
  if (pid == 0) exec_interpreter(session, input[0], reports[1]);
  close(input[0]);
  close(reports[1]);
  interp = Interpreter{};
  interp.pid = pid;
  interp.input = input[1];
  interp.reports = reports[0];
  // After a failed fork pid is -1, which interpreter_stop does not signal; it only closes the two
  // pipe ends.
  if (pid < 0) {
    interpreter_stop(interp);
    return false;
  }
  // Parent and child both set the group, so it exists whichever of them runs first.
  setpgid(pid, pid);
  // A datum larger than the pipe's free space must not block the session in write, where it would
  // miss reports and signals.
  fcntl(interp.input, F_SETFL, O_NONBLOCK);
  std::string word;
  if (interpreter_send(interp, report_datum("p"), &word) != Outcome::REPORTED) {
    interpreter_stop(interp);
    return false;
  }
  interpreter_measure_start(interp);
  return true;
}

void interpreter_measure_start(Interpreter& interp) {
  interp.vm_size_kb_at_start = status_field_kb(interp.pid, "VmSize:");
}

int interpreter_stop(Interpreter& interp) {
  int status = 0;
  if (interp.pid > 0) {
    // The second kill reaches the process even if its group does not exist yet.
    kill(-interp.pid, SIGKILL);
    kill(interp.pid, SIGKILL);
    while (waitpid(interp.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (interp.input >= 0) close(interp.input);
  if (interp.reports >= 0) close(interp.reports);
  interp = Interpreter{};
  return status;
}

// The word of the first whole report line in what was read, if any.
static bool take_report(Interpreter& interp, std::string* word) {
  // Lines without the nonce are dropped; a partial line stays buffered until its newline comes.
  // With nonce "ab12", "ab12 s" yields "s".
  std::string prefix = session_nonce + " ";
  size_t newline;
  while ((newline = interp.unread_reports.find('\n')) != std::string::npos) {
    std::string line = interp.unread_reports.substr(0, newline);
    interp.unread_reports.erase(0, newline + 1);
    if (line.compare(0, prefix.size(), prefix) == 0) {
      *word = line.substr(prefix.size());
      return true;
    }
  }
  return false;
}

// Reads what descriptor 3 holds; false at its end.
static bool read_reports(Interpreter& interp) {
  char bytes[4096];
  ssize_t n = read(interp.reports, bytes, sizeof bytes);
  if (n > 0) interp.unread_reports.append(bytes, size_t(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

static Outcome ended(Interpreter& interp) {
  interpreter_last_status = interpreter_stop(interp);
  return Outcome::ENDED;
}

static std::string link_of(const std::string& path) {
  char target[256];
  ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, size_t(n)) : "";
}

// Whether the process is blocked reading its standard input (through any
// descriptor on that pipe) while the pipe holds nothing.
static bool waits_for_input(const Interpreter& interp) {
  // Unread bytes mean the process still has input to take, so it is not starving.
  int unread = 0;
  if (ioctl(interp.input, FIONREAD, &unread) != 0 || unread != 0) return false;
  std::string proc = "/proc/" + std::to_string(interp.pid);
  int fd = open((proc + "/syscall").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[256] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  long number = -1;
  unsigned long descriptor = 0;
  // A process that is running rather than blocked has no number and arguments here, so sscanf
  // fails and the answer is false.
  if (n <= 0 || sscanf(text, "%ld 0x%lx", &number, &descriptor) != 2 || number != SYS_read) return false;
  std::string pipe = link_of(proc + "/fd/0");
  return !pipe.empty() && link_of(proc + "/fd/" + std::to_string(descriptor)) == pipe;
}

// How often a wait with everything sent looks whether the process starves.
constexpr int STARVING_CHECK_MS = 500;

Outcome interpreter_send(Interpreter& interp, const std::string& text, std::string* word,
                         bool interruptible) {
  size_t sent = 0;
  for (;;) {
    // Checked before the signal flags, so a report already read wins over a stop or Ctrl-C.
    if (take_report(interp, word)) return Outcome::REPORTED;
    if (stop_requested) return Outcome::STOPPED;
    if (interruptible && interrupt_requested) return Outcome::INTERRUPTED;
    // poll skips a negative descriptor. Once all text is sent, an almost always writable pipe
    // would otherwise wake the loop without pause.
    pollfd fds[3] = {{interp.reports, POLLIN, 0}, {signal_pipe_read, POLLIN, 0},
                     {sent < text.size() ? interp.input : -1, POLLOUT, 0}};
    int ready = poll(fds, 3, sent < text.size() ? -1 : STARVING_CHECK_MS);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ended(interp);
    }
    if (ready == 0) {
      if (waits_for_input(interp)) return Outcome::STARVED;
      continue;
    }
    if (fds[1].revents) signals_drain();
    if (fds[2].revents) {
      ssize_t n = write(interp.input, text.data() + sent, text.size() - sent);
      if (n > 0) sent += size_t(n);
      else if (errno != EAGAIN && errno != EINTR) return ended(interp);
    }
    // At a hangup read still delivers what the pipe holds, so a last report is returned before the
    // end is seen.
    if (fds[0].revents && !read_reports(interp)) return ended(interp);
  }
}

// Whether the process holds a descriptor above 3: a port the user opened.
static bool holds_ports(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(path.c_str());
  // An unreadable directory counts as holding ports, which keeps the live process instead of
  // risking an open one.
  if (!dir) return true;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.' && atoi(entry->d_name) > 3) found = true;
  }
  closedir(dir);
  return found;
}

bool interpreter_should_renew(const Interpreter& interp) {
  uint64_t size = status_field_kb(interp.pid, "VmSize:");
  // Started at 20000 kB, a process counts as grown from 85536 kB mapped.
  bool grown = size >= interp.vm_size_kb_at_start + GROWTH_BOUND_KB ||
               status_field_kb(interp.pid, "VmRSS:") >= RESIDENT_BOUND_KB;
  return grown && !holds_ports(interp.pid);
}
