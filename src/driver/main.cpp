// Process entry: start-up, then the REPL on the interpreter's own stack.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "../runtime/stack.hpp"
#include "repl.hpp"

// A parent may start the process with standard input, output or error
// closed. The first file the program opens would then get that number,
// and the interpreter's own results and messages would land in it. So
// each closed one of the three is opened on /dev/null first: the open
// takes the lowest free number, which is the closed one, since the lower
// ones are open by then.
static void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
}

static void interpreter_main() {
  init_interpreter();
  repl_top();
}

int main() {
  open_missing_standard_descriptors();
  // A reader that goes away (a closed pipe) must not kill the process: the
  // write fails with EPIPE instead, which ends the run quietly on standard
  // output and is dropped on a port.
  signal(SIGPIPE, SIG_IGN);
  // Likewise a file that reaches the file-size limit: the write fails and
  // the builtin that wrote reports it.
  signal(SIGXFSZ, SIG_IGN);
  run_on_large_stack(interpreter_main);
}
