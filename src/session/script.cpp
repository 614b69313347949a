/*
 * Runs a whole file as a single EVAL request and turns the way it ends into an exit status. The
 * text is read into memory before any process starts; then a fresh worker is started and a runner
 * forked from it, and the runner alone gets the text. Its answers are read until DONE, LEAVE or
 * the end of the answers, and both workers are then stopped.
 */
#include "script.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "failure_text.hpp"
#include "session.hpp"
#include "worker.hpp"

// The file's text, its "#!" line left empty so that lines keep their
// numbers; false, with the reason, when it cannot be read. Any file that
// reads is taken (a pipe, as from <(...), too), up to the most a request
// carries.
static bool script_text(const std::string& file, std::string* text, std::string* why) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = strerror(errno);
    return false;
  }
  char block[65536];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0 && text->size() < REQUEST_PAYLOAD_MAX - 65536)
    text->append(block, size_t(n));
  // Kept before close(), which may set errno itself.
  int error = errno;
  close(fd);
  if (n < 0) {
    *why = strerror(error);
    return false;
  }
  if (text->compare(0, 2, "#!") == 0) text->erase(0, std::min(text->size(), text->find('\n')));
  return true;
}

// A runner forked from the fresh worker `first`, which holds its state.
static bool fork_runner(Worker& first, Worker* runner) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  bool asked = worker_ask(first, worker_msg::FORK, "", {ends[1]});
  // While a copy of the runner's end stayed open here, the runner's exit would not show as end of
  // file on ends[0].
  close(ends[1]);
  char request;
  Message answer;
  uint64_t pid = 0;
  if (!asked || worker_next_answer(first, &request, &answer) != Outcome::ANSWERED ||
      answer.kind != worker_msg::FORKED || !numbers_of(answer.payload, &pid, 1)) {
    close(ends[0]);
    return false;
  }
  runner->pid = pid_t(pid);
  runner->channel = ends[0];
  return true;
}

// A signal's number is added to 128, as shells do: SIGKILL (9) gives 137.
static int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return 128 + (WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0);
}

int run_script(const std::string& file) {
  std::string text, why;
  if (!script_text(file, &text, &why)) {
    say("cannot read " + file + ": " + why);
    return 1;
  }
  Worker first, runner;
  if (!worker_start(first, &why) || !fork_runner(first, &runner)) {
    say("cannot run the interpreter " + worker_program + (why.empty() ? "" : ": " + why));
    worker_stop(first);
    return 1;
  }
  int status = 1;
  if (worker_ask(runner, worker_msg::EVAL, eval_payload({file, 1, text}))) {
    for (;;) {
      char request;
      Message answer;
      if (worker_next_answer(runner, &request, &answer) != Outcome::ANSWERED) {
        status = exit_status_of(runner.status);
        break;
      }
      uint64_t asked = 0;
      // A failure does not end the loop: its report goes to standard error, and the status comes
      // from a later answer or from how the runner ended.
      if (answer.kind == worker_msg::FAILED) {
        FailureReport report;
        failure_report_of(answer.payload, &report);
        std::string lines = failure_text(report, 8);
        (void)!write(2, lines.data(), lines.size());
      } else if (answer.kind == worker_msg::DONE) {
        status = 0;
        break;
      } else if (answer.kind == worker_msg::LEAVE && numbers_of(answer.payload, &asked, 1)) {
        status = int(asked);
        break;
      }
    }
  }
  worker_stop(runner);
  worker_stop(first);
  return status;
}
